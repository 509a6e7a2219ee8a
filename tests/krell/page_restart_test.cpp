/*
 * Checks ReloadGuard's allow() against the expected answer for each page end: the first three ends
 * are reloaded, and a fourth within a minute of the earliest of those reloads is refused. The
 * second test checks that reset() clears the count.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/krell/page_restart.hpp"

namespace corvane::krell {
namespace {

using Clock = ReloadGuard::Clock;
using std::chrono::milliseconds;

TEST(ReloadGuard, ReloadsUntilThreeFallWithinAMinute) {
  struct Case {
    const char* what;
    std::vector<int> ends_ms;  // when the page ended, from the first end
    std::vector<bool> reloads;
  };
  // In the last case, 60000 is allowed because only 0, 1 and 2 were reloads; 3 and 4 were refused.
  // Then 60001 and 60002 are allowed, and 60003 is refused because 60000 to 60002 are three
  // reloads within the minute.
  const Case cases[] = {
      {"a fourth end soon after three reloads", {0, 1000, 2000, 3000}, {true, true, true, false}},
      {"the fourth end just inside the minute", {0, 1000, 2000, 59999}, {true, true, true, false}},
      {"the fourth end a minute after the first reload", {0, 1000, 2000, 60000}, {true, true, true, true}},
      {"an end every 20 s", {0, 20000, 40000, 60000, 80000, 100000}, {true, true, true, true, true, true}},
      {"ends refused meanwhile are not reloads",
       {0, 1, 2, 3, 4, 60000, 60001, 60002, 60003},
       {true, true, true, false, false, true, true, true, false}},
  };
  // Every time is an offset from one shared start, so only the gaps between ends matter. A fresh
  // guard per case keeps the cases apart.
  const Clock::time_point start = Clock::now();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReloadGuard guard;
    std::vector<bool> got;
    for (int ms : c.ends_ms) got.push_back(guard.allow(start + milliseconds(ms)));
    EXPECT_EQ(got, c.reloads);
  }
}

TEST(ReloadGuard, TryingAgainStartsTheCountAfresh) {
  const Clock::time_point start = Clock::now();
  ReloadGuard guard;
  for (int ms : {0, 1, 2}) ASSERT_TRUE(guard.allow(start + milliseconds(ms)));
  ASSERT_FALSE(guard.allow(start + milliseconds(3)));
  guard.reset();
  for (int ms : {4, 5, 6}) EXPECT_TRUE(guard.allow(start + milliseconds(ms)));
  EXPECT_FALSE(guard.allow(start + milliseconds(7)));
}

}  // namespace
}  // namespace corvane::krell
