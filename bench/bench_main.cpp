// Runs the benchmarks and prints, for each entry point and case, the cost of
// one entry, the cost of its floor (the unavoidable arithmetic of that entry
// done in a tight loop over precomputed data) and their ratio.
//
//   siekernels_bench [--json FILE] [google benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

// Collects, per benchmark name, the fastest of its repetitions (the least
// disturbed by other work on the machine) while the console reporter
// prints as usual.
class CollectingReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.run_name.str();
            const double ns = run.GetAdjustedRealTime();  // time unit: ns
            auto it = ns_.find(name);
            if (it == ns_.end() || ns < it->second) ns_[name] = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>& ns() const { return ns_; }

  private:
    std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
    std::string json_path;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0 && i + 1 < argc) {
            json_path = argv[++i];
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Entry benchmarks are named "entry/ENTRY_POINT/case", their floors
    // "floor/ENTRY_POINT/case".
    nlohmann::json rows = nlohmann::json::array();
    std::printf("\n%-28s %-14s %12s %12s %8s\n", "entry point", "case", "ns/entry", "floor ns", "ratio");
    for (const auto& [name, ns] : reporter.ns()) {
        if (name.rfind("entry/", 0) != 0) continue;
        const std::string rest = name.substr(6);
        const auto slash = rest.find('/');
        const std::string entry = rest.substr(0, slash), kase = rest.substr(slash + 1);
        const auto floor = reporter.ns().find("floor/" + rest);
        const double floor_ns = floor == reporter.ns().end() ? 0.0 : floor->second;
        const double ratio = floor_ns > 0.0 ? ns / floor_ns : 0.0;
        std::printf("%-28s %-14s %12.1f %12.1f %8.2f\n", entry.c_str(), kase.c_str(), ns, floor_ns, ratio);
        rows.push_back({{"entry_point", entry}, {"case", kase}, {"ns_per_entry", ns}, {"floor_ns", floor_ns},
                        {"ratio", ratio}});
    }
    if (!json_path.empty()) {
        std::ofstream out(json_path);
        out << rows.dump(2) << '\n';
    }
    return 0;
}
