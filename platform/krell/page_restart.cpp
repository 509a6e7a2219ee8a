/*
 * Words for why a page's process ended, and a sliding-window count that decides whether an
 * automatic reload may happen.
 */
#include "platform/krell/page_restart.hpp"

namespace corvane::krell {

std::string_view page_end_reason(PageEnd end) {
  switch (end) {
    case PageEnd::crashed:
      return "the page's process crashed";
    case PageEnd::memory_limit:
      return "the page's process went over its memory limit";
    case PageEnd::ended_by_shell:
      return "the page's process was ended by the shell";
  }
  // Reached only for a value outside the enum's three names, since the switch has no default.
  return "the page's process ended";
}

std::string notice_reason(PageEnd end) { return "Reason: " + std::string(page_end_reason(end)) + "."; }

std::string page_end_line(PageEnd end, bool reloading) {
  std::string line = "krell: " + std::string(page_end_reason(end));
  if (reloading) return line + "; loading the page again\n";
  return line + " after " + std::to_string(kReloadsPerSpan) + " reloads within " + std::to_string(kReloadSpan.count()) +
         " s; the window shows a notice instead\n";
}

// Reloads at least kReloadSpan old leave first. For example, with reloads at 0, 10 and 20 s, an
// end at 60 s drops the one at 0 and is allowed.
bool ReloadGuard::allow(Clock::time_point now) {
  while (!reloads_.empty() && now - reloads_.front() >= kReloadSpan) reloads_.pop_front();
  if (reloads_.size() >= kReloadsPerSpan) return false;
  reloads_.push_back(now);
  return true;
}

}  // namespace corvane::krell
