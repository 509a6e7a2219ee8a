// The permission data: the ten manifests of the shell's built-in commands and the grant of the
// window "main", resolved into the grant table.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string>

#include "platform/krell/acl.hpp"

namespace corvane::config {

std::map<std::string, krell::PermissionManifest> permission_manifests();

// The main window's grant (the core default set, local origin only) resolved against `manifests`.
std::expected<krell::GrantTable, std::string> main_window_grants(const std::map<std::string, krell::PermissionManifest>& manifests);

std::expected<std::shared_ptr<krell::CommandAuthority>, std::string> command_authority();

}  // namespace corvane::config
