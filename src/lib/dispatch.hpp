// The program's command hook, installed into the window shell at start-up.
#pragma once

#include "platform/krell/command.hpp"

namespace corvane::lib {

using krell::CommandAnswer;
using krell::CommandArgs;
using krell::CommandRequest;
using krell::Responder;

// True when the name is one of the 19 commands: the request has been answered (or, for
// slack_call, will be) and its responder was consumed. False: the request is left untouched
// and unanswered, and the window shell answers "Command {} not found".
bool dispatch_command(CommandRequest& request);

}  // namespace corvane::lib
