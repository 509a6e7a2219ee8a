/*
 * Starts the program in a fixed order. install_credentials runs first, then the command hook goes
 * on the builder, then the context is built on a separate thread with its own stack size. Only
 * after that are the app built and its event loop run on the calling thread. Each failure writes
 * one line to standard error and returns kStartupFailureCode, and a clean run returns 0.
 * StartupSteps carries every step, so tests replace some while run uses program_steps.
 */
#include "lib/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "config/app_config.hpp"
#include "config/settings.hpp"
#include "lib/dispatch.hpp"
#include "lib/record.hpp"
#include "lib/slack_relay.hpp"
#include "platform/credstore/credstore.hpp"
#include "platform/krell/gtk/backend.hpp"

namespace corvane::lib {

namespace {

// Kept whole for current_thread_name, since the operating system keeps only a prefix.
thread_local std::string t_thread_name;

// Shared between run_with and the context thread; run_with reads context only after joining.
struct ContextJob {
  const StartupSteps* steps = nullptr;
  const config::EmbeddedAssetTable* assets = nullptr;
  std::optional<krell::Context> context;  // set when the build succeeded
};

// context_creation_closure: builds the context; any failure leaves `context` empty.
void* context_creation_closure(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  t_thread_name = std::string(kContextThreadName);
  // Linux rejects thread names longer than 15 bytes, so only that prefix goes to the system.
  pthread_setname_np(pthread_self(), t_thread_name.substr(0, 15).c_str());
  try {
    auto built = job->steps->build_context(*job->assets);
    if (built) job->context.emplace(std::move(*built));
  } catch (...) {
    job->context.reset();
  }
  return nullptr;
}

void write_line(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

const std::string& current_thread_name() { return t_thread_name; }

StartupSteps program_steps() {
  StartupSteps s;
  s.install_credentials = [] {
    credstore::install_backend(credstore::make_secret_service_backend());
    // The Slack base address from the settings file, with the system's certificates and default
    // limits.
    set_slack_settings(SlackSettings{std::string(config::settings::slack_api), {}});
    set_record_folder(record_default_folder());
  };
  s.assets = [] { return config::embedded_assets(); };
  s.build_context = [](const config::EmbeddedAssetTable& a) { return config::build_generated_context(a); };
  s.build_app = [](krell::Builder b, krell::Context c) { return krell::build(std::move(b), std::move(c)); };
  s.run_app = [](krell::App& app) { return krell::gtk::run_app(app); };
  return s;
}

int run_with(const StartupSteps& steps) {
  if (steps.install_credentials) steps.install_credentials();

  // 1-2. The default builder, its hook replaced by the dispatcher.
  krell::Builder builder = krell::default_builder();
  if (steps.hook) krell::set_command_hook(builder, steps.hook);
  else krell::set_command_hook(builder, [](CommandRequest& request) { return queue_command(request); });

  // 3-6. The context on its own thread, lent the asset record, joined at once.
  const config::EmbeddedAssetTable assets = steps.assets();
  ContextJob job{&steps, &assets, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, steps.context_stack);
  pthread_t thread{};
  // If setting the stack size fails, no thread is created and that error code is reported the same
  // way.
  if (rc == 0) rc = pthread_create(&thread, &attr, context_creation_closure, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    write_line(std::string(kThreadFailure) + ": " + std::strerror(rc));
    return kStartupFailureCode;
  }
  // Joined at once, so the pointers to steps and to the local assets stay valid for the whole
  // build.
  pthread_join(thread, nullptr);

  // 7. The thread ended by a failure.
  if (!job.context) {
    write_line(std::string(kContextFailure));
    return kStartupFailureCode;
  }

  // 8. The application.
  auto app = steps.build_app(std::move(builder), std::move(*job.context));
  if (!app) {
    write_line(std::string(kBuildFailure) + ": " + app.error());
    return kStartupFailureCode;
  }

  // 9-10. The event loop, until the window closes.
  auto ran = steps.run_app(*app);
  if (!ran) {
    // kSetupFailure already ends with ": ", so the error text follows it directly.
    write_line(std::string(kSetupFailure) + ran.error());
    return kStartupFailureCode;
  }
  return 0;
}

int run() { return run_with(program_steps()); }

}  // namespace corvane::lib
