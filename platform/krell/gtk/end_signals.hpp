// The signals a session's end sends (SIGTERM at a logout or shutdown, SIGHUP when the terminal
// goes, SIGINT from it) turned into events of the main loop.
#pragma once

#include <functional>

namespace corvane::krell::gtk {

// While alive, SIGTERM, SIGINT and SIGHUP no longer end the process at once: each runs `end`
// on the main loop instead.
class EndSignals {
 public:
  explicit EndSignals(std::function<void()> end);
  ~EndSignals();
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

 private:
  std::function<void()> end_;
  unsigned sources_[3] = {0, 0, 0};
};

}  // namespace corvane::krell::gtk
