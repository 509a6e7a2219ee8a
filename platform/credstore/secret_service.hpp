// The Secret Service item schema of the credential entries (attributes service, entry).
#pragma once

#include <libsecret/secret.h>

namespace corvane::credstore {

const SecretSchema* secret_service_schema();

}  // namespace corvane::credstore
