// Shared main for benchmark programs: runs the registered benchmarks, then prints one line
// per figure, "NAME ratio=R goal=G", where R is the subject's time over its floor's time,
// both measured in this run.
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace corvane::bench {

struct Figure {
  std::string name;     // what the figure is called in the summary
  std::string subject;  // benchmark name of the code under test
  std::string floor;    // benchmark name of the floor it is compared with
  double goal;          // the ratio it should not exceed
};

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal: its escape codes would otherwise run into the figure lines.
  CollectingReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      // Figures name a benchmark by its function name; options such as min_time add suffixes.
      times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      times_.try_emplace(run.run_name.function_name, run.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& times() const { return times_; }

 private:
  std::map<std::string, double> times_;
};

inline int run_figures(int argc, char** argv, const std::vector<Figure>& figures) {
  benchmark::Initialize(&argc, argv);
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  int missing = 0;
  for (const auto& f : figures) {
    auto s = reporter.times().find(f.subject);
    auto fl = reporter.times().find(f.floor);
    if (s == reporter.times().end() || fl == reporter.times().end() || fl->second <= 0) {
      std::printf("%s: not measured\n", f.name.c_str());
      ++missing;
      continue;
    }
    std::printf("%s ratio=%.3f goal=%.2f\n", f.name.c_str(), s->second / fl->second, f.goal);
  }
  return missing == 0 ? 0 : 1;
}

}  // namespace corvane::bench
