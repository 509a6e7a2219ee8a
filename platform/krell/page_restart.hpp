// What the window does when its page's web process ends by itself: it loads the page again,
// unless the page keeps ending, in which case it shows a notice with a button to try again.
// Nothing here touches the window system.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace corvane::krell {

// Why the page's web process ended.
enum class PageEnd { crashed, memory_limit, ended_by_shell };

// More automatic reloads than this within kReloadSpan, and the window shows the notice.
inline constexpr std::size_t kReloadsPerSpan = 3;
inline constexpr std::chrono::seconds kReloadSpan{60};

// The notice the window shows instead of the page.
inline constexpr std::string_view kNoticeTitle = "The page stopped unexpectedly";
inline constexpr std::string_view kNoticeKept = "Your accounts and keys are kept as they were.";
inline constexpr std::string_view kTryAgain = "Try again";

// "the page's process crashed" and the like: the reason, in words.
std::string_view page_end_reason(PageEnd end);

// The reason as the notice shows it: "Reason: the page's process crashed."
std::string notice_reason(PageEnd end);

// The line written to standard error when the page ends; `reloading` says what follows.
std::string page_end_line(PageEnd end, bool reloading);

// Counts the automatic reloads of one window.
class ReloadGuard {
 public:
  using Clock = std::chrono::steady_clock;

  // The page ended at `now`: true (and counted) when it may be loaded again; false once
  // kReloadsPerSpan reloads fall within the last kReloadSpan.
  bool allow(Clock::time_point now);
  // The user asked to try again: the count starts afresh.
  void reset() { reloads_.clear(); }

 private:
  std::deque<Clock::time_point> reloads_;
};

}  // namespace corvane::krell
