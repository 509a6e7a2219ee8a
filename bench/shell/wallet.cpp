// The subject of the window benchmark: the wallet's own start-up path and window, showing the
// wallet's page with one first script that reports when it runs. Prints "READY".
#include <cstdio>

#include "config/assets.hpp"
#include "lib/dispatch.hpp"
#include "lib/run.hpp"
#include "platform/credstore/credstore.hpp"

namespace corvane::config {
EmbeddedAssetTable bench_assets();
}

int main() {
  using namespace corvane;
  lib::StartupSteps steps = lib::program_steps();
  steps.install_credentials = [] { credstore::install_backend(credstore::make_memory_backend()); };
  steps.assets = [] { return config::bench_assets(); };
  steps.hook = [](lib::CommandRequest& r) {
    if (r.name == "bench_ready") {
      std::printf("READY\n");
      std::fflush(stdout);
      r.respond(std::string("null"));
      return true;
    }
    return lib::dispatch_command(r);
  };
  return lib::run_with(steps);
}
