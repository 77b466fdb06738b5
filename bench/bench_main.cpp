// Runs the benchmarks and prints, for each entry point and case, the cost of
// one entry, the cost of its floor (the unavoidable arithmetic of that entry
// done in a tight loop over precomputed data) and their ratio.
//
//   siekernels_bench [--json FILE] [google benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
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
    // Called by the benchmark library with finished runs. The figures are stored first and the
    // same runs are then handed to the base class, which prints them.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            // Aggregates such as a standard deviation are skipped along with failed runs. A
            // deviation of 2 ns would otherwise beat a true time of 100 ns when the minimum is
            // taken.
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            std::string name = run.run_name.str();
            const std::string real_time = "/real_time";
            // Drops the suffix the library adds for wall-clock timing, so lookups can use the
            // plain name: "fill/L_level3_block_1core/real_time" is stored without its last part.
            // Other suffixes, such as "/iterations:1", stay in the key.
            if (name.size() > real_time.size() && name.ends_with(real_time)) {
                name.resize(name.size() - real_time.size());
            }
            // The time is per iteration in the run's own unit; 2.5 microseconds becomes 2500 ns.
            const double ns = run.GetAdjustedRealTime() * unit_to_ns(run.time_unit);
            auto it = ns_.find(name);
            if (it == ns_.end() || ns < it->second) ns_[name] = ns;
            // Counters are overwritten by later repetitions, so they belong to the last run that
            // carried them and not necessarily to the fastest.
            for (const char* counter : {"entries", "threads", "terms", "refined_triangles"}) {
                const auto c = run.counters.find(counter);
                if (c != run.counters.end()) counters_[name][counter] = c->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>& ns() const { return ns_; }
    // The "entries" and "threads" counters of the block benchmarks (and the
    // dual-function floor's "terms" and "refined_triangles").
    double counter(const std::string& name, const char* counter) const {
        // A missing benchmark or counter reads as 0, which the callers treat as "did not run".
        const auto it = counters_.find(name);
        if (it == counters_.end()) return 0.0;
        const auto c = it->second.find(counter);
        return c == it->second.end() ? 0.0 : c->second;
    }

  private:
    static double unit_to_ns(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kSecond: return 1e9;
            case benchmark::kMillisecond: return 1e6;
            case benchmark::kMicrosecond: return 1e3;
            default: return 1.0;
        }
    }
    std::map<std::string, double> ns_;
    std::map<std::string, std::map<std::string, double>> counters_;
};

// Time per entry of a block benchmark, in ns (0 when it did not run).
double ns_per_entry(const CollectingReporter& r, const std::string& name) {
    const auto it = r.ns().find(name);
    const double entries = r.counter(name, "entries");
    // 3.6864e9 ns for 1920 x 1920 = 3686400 entries would be 1000 ns per entry. Testing the count
    // as well keeps a benchmark without the counter from dividing by zero.
    return it == r.ns().end() || entries <= 0.0 ? 0.0 : it->second / entries;
}

// Returns 0 when the divisor is missing, so a filtered run prints zeros instead of inf or nan.
// ratio(1e9, t) also turns ns per entry into entries per second: 50 ns gives 2e7.
double ratio(double a, double b) { return b > 0.0 ? a / b : 0.0; }

// The block-fill tables: every block benchmark with its time per entry and
// entries per second per core, then the comparisons the targets speak of.
void print_block_tables(const CollectingReporter& r, nlohmann::json& rows) {
    bool any = false;
    for (const auto& [name, ns] : r.ns()) {
        const double entries = r.counter(name, "entries");
        // An "entries" counter above zero is what marks a block benchmark here.
        if (entries <= 0.0) continue;
        if (!any) {
            std::printf("\n%-36s %8s %12s %12s %14s\n", "block benchmark", "threads", "ms", "ns/entry",
                        "entries/s/core");
            any = true;
        }
        // Without a "threads" counter the run counts as single-threaded.
        const double threads = std::max(1.0, r.counter(name, "threads"));
        const double per_entry = ns / entries;
        // 10 ns per entry on 4 threads gives 1e9 / 40 = 2.5e7 entries per second and core.
        const double per_core = 1e9 / (per_entry * threads);
        std::printf("%-36s %8.0f %12.2f %12.2f %14.3e\n", name.c_str(), threads, ns / 1e6, per_entry, per_core);
        // These rows share one JSON array with the entry rows from main; the key "benchmark" in
        // place of "entry_point" tells them apart.
        rows.push_back({{"benchmark", name}, {"threads", threads}, {"ms", ns / 1e6}, {"ns_per_entry", per_entry},
                        {"entries_per_s_per_core", per_core}});
    }
    // Without block benchmarks all the comparisons below are left out.
    if (!any) return;
    // The names are exact keys into the results. A benchmark renamed elsewhere would read as 0
    // here without an error.
    const double entry1 = ns_per_entry(r, "fill/L_level3_entry_1core");
    const double block1 = ns_per_entry(r, "fill/L_level3_block_1core");
    const double entryp = ns_per_entry(r, "fill/L_level3_entry_allcores");
    const double blockp = ns_per_entry(r, "fill/L_level3_block_allcores");
    const double p = r.counter("fill/L_level3_block_allcores", "threads");
    std::printf("\nEFIE (L) fill, icosphere level 3 (1920 unknowns), rules 3/7/3/7/6:\n");
    std::printf("  %-12s %16s %16s %10s\n", "", "per entry ns", "block ns", "speed-up");
    std::printf("  %-12s %16.2f %16.2f %10.1f\n", "one core", entry1, block1, ratio(entry1, block1));
    std::printf("  %-12s %16.2f %16.2f %10.1f\n", "all cores", entryp, blockp, ratio(entryp, blockp));
    for (const char* op : {"L", "K"}) {
        const std::string base = std::string("far/") + op + "_level3_3pt_";
        // The entry arithmetic over the kernel's, in operations (block_benchmarks.cpp).
        const double scale = std::string(op) == "L" ? 1.0 + 294.0 / 558.0 : 1.0 + 414.0 / 594.0;
        // The floor is the measured kernel time scaled by an operation count, which assumes the
        // remaining arithmetic could run at the kernel's rate. For L the scale is 1 + 294/558 =
        // 1.53, so a kernel of 10 ns per entry gives a floor of 15.3 ns; for K it is 1.70.
        const double block = ns_per_entry(r, base + "block_1core"), kernel = ns_per_entry(r, base + "floor_1core");
        // floor - kernel is the time the extra arithmetic would take at the kernel's rate. Divided
        // by the measured loops it gives their relative speed: 5.3 ns expected against 10.6 ns
        // measured prints 0.50.
        const double floor = kernel * scale, loops = ns_per_entry(r, base + "entryfloor_1core");
        std::printf("far pairs %s, 3-point rules: %.3e entries/s/core (floor %.3e = kernel floor x %.2f), block / "
                    "floor %.2f (block / kernel floor %.2f; entry loops alone %.2f ns/entry, %.2f of the kernel's "
                    "rate)\n",
                    op, ratio(1e9, block), ratio(1e9, floor), scale, ratio(block, floor), ratio(block, kernel),
                    loops, ratio(floor - kernel, loops));
        if (std::string(op) == "L") {
            const double scalar = ns_per_entry(r, base + "scalarfloor_1core");
            std::printf("vector math (libmvec): the far floor takes %.2f ns/entry with scalar cos and sin, %.2f in "
                        "SIMD form (%.1f times faster)\n",
                        scalar, kernel, ratio(scalar, kernel));
        }
        const std::string near = std::string("near/") + op + "_level2_";
        std::printf("near pairs %s, 7-point rules: block / floor %.2f\n", op,
                    ratio(ns_per_entry(r, near + "block_1core"), ns_per_entry(r, near + "floor_1core")));
    }
    {
        const double block = ns_per_entry(r, "far/NXRWG_K_level3_3pt_block_1core");
        // The rotated form borrows the kernel floor of plain K and differs in its scale, 1 +
        // 411/594 = 1.69.
        const double kernel = ns_per_entry(r, "far/K_level3_3pt_floor_1core");
        const double scale = 1.0 + 411.0 / 594.0;
        const double floor = kernel * scale, loops = ns_per_entry(r, "far/NXRWG_K_level3_3pt_entryfloor_1core");
        std::printf("far pairs rotated K (n x f_m), 3-point rules: %.3e entries/s/core (floor %.3e = K kernel floor "
                    "x %.2f), block / floor %.2f (block / kernel floor %.2f; entry loops alone %.2f ns/entry, %.2f "
                    "of the kernel's rate)\n",
                    ratio(1e9, block), ratio(1e9, floor), scale, ratio(block, floor), ratio(block, kernel), loops,
                    ratio(floor - kernel, loops));
        std::printf("near pairs rotated K (n x f_m), 7-point rules: block / floor %.2f\n",
                    ratio(ns_per_entry(r, "near/NXRWG_K_level2_block_1core"),
                          ns_per_entry(r, "near/NXRWG_K_level2_floor_1core")));
        const double dual = ns_per_entry(r, "mfie/CRWG_K_level3_block_1core");
        const std::string dual_base = "mfie/CRWG_K_level3_farfloor_1core";
        const double dual_kernel = ns_per_entry(r, dual_base);
        // The entry arithmetic and the contraction over the kernel's (dual_benchmarks.cpp).
        const double contraction = ratio(6.0 * r.counter(dual_base, "terms"), r.counter(dual_base, "refined_triangles"));
        // The contraction costs 6 operations per term, shared among the refined triangles: 100
        // terms over 10 triangles add 60, so the scale is 1 + 474/594 = 1.80. If the counters are
        // missing, the contraction is 0 and the scale falls back to 1.70, as for K.
        const double dual_scale = 1.0 + (414.0 + contraction) / 594.0;
        const double dual_floor = dual_kernel * dual_scale;
        const double efie = ns_per_entry(r, "fill/L_level3_block_1core");
        std::printf("dual-function K (MFIE rows), level 3, near and far: %.3e entries/s/core (floor of its far pairs "
                    "%.3e = far kernel floor x %.2f), block / floor %.2f (block / kernel floor %.2f; its near pairs "
                    "not in the floor); against the EFIE block %.2f\n",
                    ratio(1e9, dual), ratio(1e9, dual_floor), dual_scale, ratio(dual, dual_floor),
                    ratio(dual, dual_kernel), ratio(dual, efie));
    }
    for (int level : {3, 4})
        for (int cfie : {0, 1}) {
            // The key is built as level, CFIE flag, thread count: level 3, CFIE, 4 threads is
            // "tasks/fill/3/1/4/iterations:1".
            const std::string base = "tasks/fill/" + std::to_string(level) + "/" + std::to_string(cfie) + "/";
            const double t1 = r.ns().count(base + "1/iterations:1")
                                  ? r.ns().at(base + "1/iterations:1")
                                  : 0.0;
            // Efficiency is relative to the one-thread time, so without it the whole line is
            // skipped.
            if (t1 <= 0.0) continue;
            std::printf("fill in tasks, %s, level %d: T1 %.0f ms; efficiency T1 / (p Tp)", cfie ? "CFIE" : "EFIE",
                        level, t1 / 1e6);
            for (int p : {2, 4, 8, 15}) {
                const auto it = r.ns().find(base + std::to_string(p) + "/iterations:1");
                // 800 ms on one thread and 250 ms on four give 800 / (4 * 250) = 0.80. Thread
                // counts that were not run are left out of the line.
                if (it != r.ns().end()) std::printf("  p=%d %.2f", p, t1 / (p * it->second));
            }
            std::printf("\n");
        }
    for (const char* op : {"L", "K"}) {
        const std::string base = std::string("port/") + op + "_";
        const double entry = ns_per_entry(r, base + "entry_1core"), block = ns_per_entry(r, base + "block_1core");
        std::printf("RWG-port %s column (40-triangle port, 7 x 7 rules): %.0f ns/entry per entry, %.0f by block, "
                    "speed-up %.1f\n",
                    op, entry, block, ratio(entry, block));
    }
    const double alone = ns_per_entry(r, "ceiling/L_level2_block_alone");
    const double together = ns_per_entry(r, "ceiling/L_level2_block_together");
    // Perfect scaling would make blockp equal to block1 / p. With 800 ns on one core and 125 ns on
    // 8, the efficiency is 0.80.
    const double efficiency = ratio(block1, p * blockp);
    // 100 ns alone against 125 ns together gives a ceiling of 0.80; the last figure printed is the
    // share of that ceiling the fill reaches.
    const double ceiling = ratio(alone, together);
    std::printf("parallel efficiency of the block fill on %.0f cores: %.2f; machine ceiling %.2f; "
                "efficiency / ceiling %.2f\n",
                p, efficiency, ceiling, ratio(efficiency, ceiling));
}

}  // namespace

int main(int argc, char** argv) {
    std::string json_path;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        // --json and its file name are kept from the benchmark library, which gets the remaining
        // arguments. A final --json with no name after it is passed on like any other argument.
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
        // rfind with position 0 tests the prefix alone and does not search the rest of the name.
        if (name.rfind("entry/", 0) != 0) continue;
        const std::string rest = name.substr(6);
        const auto slash = rest.find('/');
        // "L/far" splits into entry "L" and case "far". Without a slash both hold the whole text,
        // because npos + 1 wraps to 0.
        const std::string entry = rest.substr(0, slash), kase = rest.substr(slash + 1);
        // An entry and its floor are paired by the text after the prefix, so both must use the
        // same spelling. An entry without a floor is still listed, with floor and ratio 0.
        const auto floor = reporter.ns().find("floor/" + rest);
        const double floor_ns = floor == reporter.ns().end() ? 0.0 : floor->second;
        const double ratio = floor_ns > 0.0 ? ns / floor_ns : 0.0;
        std::printf("%-28s %-14s %12.1f %12.1f %8.2f\n", entry.c_str(), kase.c_str(), ns, floor_ns, ratio);
        rows.push_back({{"entry_point", entry}, {"case", kase}, {"ns_per_entry", ns}, {"floor_ns", floor_ns},
                        {"ratio", ratio}});
    }
    // Has to come before the file is written, since it appends its own rows to the same array.
    print_block_tables(reporter, rows);
    if (!json_path.empty()) {
        std::ofstream out(json_path);
        out << rows.dump(2) << '\n';
    }
    return 0;
}
