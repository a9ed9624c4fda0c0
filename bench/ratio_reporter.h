// A console reporter that also keeps each benchmark's time, so that a
// benchmark program can print ratios of benchmarks measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace tovrangel::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The median of the repetitions where there are several, else the one run.
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if ((median || single) && run.iterations > 0) {
        const std::string args = run.run_name.args.empty() ? "" : run.run_name.args + "/";
        seconds_[run.run_name.function_name + "/" + args] =
            run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Seconds an iteration of the first benchmark whose name, then its arguments,
  // each followed by '/', start with `prefix`.
  double Seconds(const std::string& prefix) const {
    for (const auto& [name, seconds] : seconds_) {
      if (name.rfind(prefix, 0) == 0) return seconds;
    }
    return 0.0;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace tovrangel::bench
