// Shared main for benchmark programs: measures each figure, a subject against its floor, and
// prints one line per figure, "NAME ratio=R goal=G".
//
// The two bodies run in interleaved pairs of equal-sized batches, the order alternating from
// pair to pair, and R is the median of the per-pair ratios: a slow spell on the machine falls on
// both halves of a pair or spoils a few pairs the median leaves out, so one run gives a stable
// figure even for differences of a few hundred ns. Times are the process's CPU time, so time the
// scheduler gives to other programs does not count; every body here runs on the calling thread.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace corvane::bench {

using Body = std::function<void()>;

struct Figure {
  std::string name;  // what the figure is called in the summary
  Body subject;      // the code under test
  Body floor;        // the work it cannot avoid
  double goal;       // the ratio it should not exceed
};

namespace detail {

constexpr double kBatchNs = 1e6;        // each half of a pair runs at least this long
constexpr double kBudgetSeconds = 1.5;  // wall time spent on one figure, give or take a pair
constexpr int kMinPairs = 15;
constexpr int kMaxPairs = 1001;

inline double cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// CPU time of one call, averaged over a batch of calls.
inline double per_call_ns(const Body& body, int calls) {
  const double start = cpu_ns();
  for (int i = 0; i < calls; ++i) body();
  return (cpu_ns() - start) / calls;
}

// Calls per batch so that the faster body's batch lasts at least kBatchNs.
inline int batch_size(const Body& a, const Body& b) {
  a(), b();  // warm-up: first-use set-up and cold caches stay out of the figure
  int calls = 1;
  for (;;) {
    const double fastest = std::min(per_call_ns(a, calls), per_call_ns(b, calls));
    if (fastest * calls >= kBatchNs) return calls;
    calls = static_cast<int>(std::ceil(std::max(2.0 * calls, 1.2 * kBatchNs / std::max(fastest, 1.0))));
  }
}

inline double median(std::vector<double> values) {
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  if (values.size() % 2) return *mid;
  return (*mid + *std::max_element(values.begin(), mid)) / 2;
}

inline std::string duration_text(double ns) {
  char text[32];
  if (ns >= 1e6) {
    std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
  } else if (ns >= 1e3) {
    std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.0f ns", ns);
  }
  return text;
}

}  // namespace detail

struct Measurement {
  double ratio;       // median of the per-pair ratios
  double subject_ns;  // median time of one subject call
  double floor_ns;    // median time of one floor call
  int pairs;
  int calls;  // per batch
};

inline Measurement measure(const Figure& f) {
  using namespace detail;
  const int calls = batch_size(f.subject, f.floor);
  std::vector<double> ratios, subject, floor;
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  while (ratios.size() < kMinPairs || (elapsed() < kBudgetSeconds && ratios.size() < kMaxPairs)) {
    double s, fl;
    if (ratios.size() % 2) {
      fl = per_call_ns(f.floor, calls);
      s = per_call_ns(f.subject, calls);
    } else {
      s = per_call_ns(f.subject, calls);
      fl = per_call_ns(f.floor, calls);
    }
    subject.push_back(s);
    floor.push_back(fl);
    ratios.push_back(s / fl);
  }
  return {median(ratios), median(subject), median(floor), static_cast<int>(ratios.size()), calls};
}

// Measures every figure, printing one detail line each as it goes and the figure lines at the end.
inline int run_figures(const std::vector<Figure>& figures) {
  std::vector<Measurement> results;
  for (const auto& f : figures) {
    results.push_back(measure(f));
    const auto& m = results.back();
    std::printf("%-24s subject %10s  floor %10s  per call; median ratio of %d pairs of %d calls\n", f.name.c_str(),
                detail::duration_text(m.subject_ns).c_str(), detail::duration_text(m.floor_ns).c_str(), m.pairs,
                m.calls);
    std::fflush(stdout);
  }
  for (std::size_t i = 0; i < figures.size(); ++i) {
    std::printf("%s ratio=%.3f goal=%.2f\n", figures[i].name.c_str(), results[i].ratio, figures[i].goal);
  }
  return 0;
}

}  // namespace corvane::bench
