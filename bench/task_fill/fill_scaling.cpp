// The tools' whole-matrix fill of the scattering operator on an icosphere,
// timed: the dense backend's fill in tasks, each writing its own columns
// in place into storage no thread zeroes (fill_in_task_order), the same
// tasks into a zeroed vector in the operator's order through scratch
// blocks (fill_whole_matrix, the fill it replaced), the matrix the dense backend factorises
// (fill_system_matrix for LU: the EFIE's through its lower triangle), or
// the row panels of the operator's progress-reporting fill, or one op.fill
// of the whole matrix on all threads (one-call).
//   fill_scaling_bench LEVEL efie|cfie|mfie|pmchwt THREADS tasks|vector|system|panels|one-call
//                      [REPEATS [TASKS_PER_THREAD [LEAST_COLUMNS]]]
// prints the best of REPEATS fill times in seconds and the process's CPU
// time (user and system, all threads) in that fill (bench/fill_scaling
// makes the table of parallel efficiency from these).
#include <omp.h>

#include <chrono>
#include <ctime>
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
        std::fprintf(stderr, "usage: %s LEVEL efie|cfie|mfie|pmchwt THREADS tasks|vector|system|panels|one-call [REPEATS [TASKS_PER_THREAD [LEAST_COLUMNS]]]\n", argv[0]);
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
    double best = 1e300, best_cpu = 0.0;
    auto cpu_now = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    };
    for (int r = 0; r < repeats; ++r) {
        Progress quiet("fill", rec.unknowns(), false);
        const double cpu_start = cpu_now();
        const auto start = std::chrono::steady_clock::now();
        if (driver == "panels") {
            std::vector<cplx> a(static_cast<std::size_t>(n) * n);
            op.fill_reporting(all, all, a.data(), n, threads, [&](long done, long) { quiet.update(done); });
        } else if (driver == "vector") {
            std::vector<cplx> a = fill_whole_matrix(op, threads, quiet);
        } else if (driver == "one-call") {  // one op.fill of the whole matrix on all threads
            DenseMatrix a(n);
            op.fill(all, all, a.data(), n, threads);
        } else if (driver == "system") {
            SystemMatrix a = fill_system_matrix(op, threads, quiet, DenseFactorisation::lu);
        } else if (argc > 6) {  // a shape of one's own: tasks per thread, least columns
            DenseMatrix a(n);
            fill_columns_in_tasks(op, a.data(), n, threads, quiet,
                                  {std::atoi(argv[6]), argc > 7 ? std::atoi(argv[7]) : 32});
        } else {
            SystemMatrix a = fill_in_task_order(op, threads, quiet);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = cpu_now() - cpu_start;
        if (seconds < best) {
            best = seconds;
            best_cpu = cpu;
        }
    }
    std::printf("%.4f %.4f\n", best, best_cpu);
    return 0;
}
