// The tools' whole-matrix fill of the scattering operator on an icosphere,
// timed: the dense backend's fill in tasks (fill_whole_matrix), or the row
// panels of the operator's progress-reporting fill that it replaced.
//   fill_scaling_bench LEVEL efie|cfie|mfie|pmchwt THREADS tasks|panels [REPEATS
//                      [TASKS_PER_THREAD [LEAST_COLUMNS]]]
// prints the best of REPEATS fill times in seconds (bench/fill_scaling
// makes the table of parallel efficiency from these).
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/mesh.h"
#include "host/quadrature.h"
#include "solver/linalg/dense_solver.h"
#include "solver/linalg/task_fill.h"
#include "solver/mesh/surface.h"
#include "solver/scatter/dual_testing.h"
#include "solver/scatter/scattering_operator.h"

int main(int argc, char** argv) {
    using namespace sie::solver;
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s LEVEL efie|cfie|mfie|pmchwt THREADS tasks|panels [REPEATS [TASKS_PER_THREAD [LEAST_COLUMNS]]]\n", argv[0]);
        return 2;
    }
    const int level = std::atoi(argv[1]);
    const std::string name = argv[2], driver = argv[4];
    const int threads = std::atoi(argv[3]);
    const int repeats = argc > 5 ? std::atoi(argv[5]) : 1;
    const Formulation f = name == "efie"   ? Formulation::efie
                          : name == "mfie" ? Formulation::mfie
                          : name == "cfie" ? Formulation::cfie
                                           : Formulation::pmchwt;
    const sie::host::MeshRecords rec(sie::host::icosphere(1.0, level));
    sie::host::QuadratureTables tables;
    tables.set_counts({3, 7, 3, 7, 6});
    Media media;
    media.k1 = 2.0;
    media.eps_r = 2.0;
    const OperatorSettings settings{2.0 * mean_edge_length(rec.plain()), threads, Assembly::block};
    // The case's dual functions and refined K setup, built before the
    // clock starts, as the tools build them before the fill.
    const BlockOperator op = scattering_operator(rec, tables.rule(), {f, 0.5}, media, settings,
                                                 case_dual_testing(rec, tables.rule(), f, settings));
    const int n = op.size;
    const std::vector<int> all = all_positions(n);
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        Progress quiet("fill", rec.unknowns(), false);
        const auto start = std::chrono::steady_clock::now();
        if (driver == "panels") {
            std::vector<cplx> a(static_cast<std::size_t>(n) * n);
            op.fill_reporting(all, all, a.data(), n, threads, [&](long done, long) { quiet.update(done); });
        } else if (argc > 6) {  // a shape of one's own: tasks per thread, least columns
            std::vector<cplx> a(static_cast<std::size_t>(n) * n);
            fill_in_tasks(op, a.data(), n, threads, quiet, {std::atoi(argv[6]), argc > 7 ? std::atoi(argv[7]) : 32});
        } else {
            std::vector<cplx> a = fill_whole_matrix(op, threads, quiet);
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%.4f\n", best);
    return 0;
}
