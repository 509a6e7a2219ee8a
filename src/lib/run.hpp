// Start-up: the window shell with the dispatcher as its one hook, the application context built
// on a thread of its own, then the event loop on the main thread.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "config/assets.hpp"
#include "platform/krell/app.hpp"

namespace corvane::lib {

inline constexpr std::string_view kContextThreadName = "generated krell context creation";
inline constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;

inline constexpr std::string_view kThreadFailure = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kContextFailure = "the generated Krell `Context` panicked during creation";
inline constexpr std::string_view kBuildFailure = "error while running Corvane Wallet";
inline constexpr std::string_view kSetupFailure = "Failed to setup app: ";
inline constexpr int kStartupFailureCode = 101;

// The steps of start-up; `run` uses the program's own, tests replace some.
struct StartupSteps {
  std::function<void()> install_credentials;
  krell::CommandHook hook;  // empty: queue_command
  std::function<config::EmbeddedAssetTable()> assets;
  std::function<std::expected<krell::Context, std::string>(const config::EmbeddedAssetTable&)> build_context;
  std::function<std::expected<krell::App, std::string>(krell::Builder, krell::Context)> build_app;
  std::function<std::expected<void, std::string>(krell::App&)> run_app;
  std::size_t context_stack = kContextThreadStack;
};

StartupSteps program_steps();

// Starts the wallet; returns the process's exit code once the window has closed, or 101 after
// writing the failure's text to standard error.
int run();
int run_with(const StartupSteps& steps);

// The calling thread's whole name as start-up recorded it (empty when it set none); the
// operating system keeps at most 15 bytes of it.
const std::string& current_thread_name();

}  // namespace corvane::lib
