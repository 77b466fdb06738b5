// The distributed fill of the scattering operator on an icosphere, timed
// under mpirun in one process per rank: the engine's fill (the unknowns
// laid out in clusters in space, each process's share in tasks of all its
// rows against runs of its columns within one block, one fill call on one
// thread each) against the fill it replaced (the operator's own order,
// one fill call on all threads per block-wide panel of local columns).
//   mpirun -np P distributed_fill_bench LEVEL efie|cfie THREADS [REPEATS [BLOCK]]
// prints, for each fill, the best of REPEATS times of the slowest process
// (and of the fastest in that repeat) and the CPU time (user and system, all threads, summed over the
// processes) of that repeat, then the ratio of the two best times; and
// the triangle pairs each fill sweeps on the busiest process. The two
// fills alternate, so that both see the same load.
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "host/mesh.h"
#include "host/quadrature.h"
#include "solver/linalg/distributed.h"
#include "solver/mesh/surface.h"
#include "solver/scatter/dual_testing.h"
#include "solver/scatter/scattering_operator.h"

namespace {

using namespace sie::solver;

double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The former fill: this process's block-cyclic share in the operator's
// order, one op.fill call on `threads` threads per panel of `block` local
// columns.
void panel_fill(const BlockOperator& op, const ProcessGrid& grid, int rank, int block, int threads) {
    const int my_row = rank / grid.cols, my_col = rank % grid.cols;
    std::vector<int> rows(local_extent(op.size, block, my_row, grid.rows));
    std::vector<int> cols(local_extent(op.size, block, my_col, grid.cols));
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = global_index(static_cast<int>(i), block, my_row, grid.rows);
    for (std::size_t j = 0; j < cols.size(); ++j) cols[j] = global_index(static_cast<int>(j), block, my_col, grid.cols);
    const long ld = std::max<long>(1, static_cast<long>(rows.size()));
    std::vector<cplx> a(static_cast<std::size_t>(ld) * cols.size());
    for (std::size_t start = 0; start < cols.size(); start += block) {
        const std::size_t width = std::min<std::size_t>(block, cols.size() - start);
        const std::vector<int> panel(cols.begin() + start, cols.begin() + start + width);
        op.fill(rows, panel, a.data() + start * ld, ld, threads);
    }
}

// Triangle pairs this process's fill sweeps: for each call, the distinct
// triangles of its rows times those of its columns (the library's block
// routines integrate each triangle pair once per call); and the least, all
// its rows' triangles against all its columns' once.
struct Sweeps {
    double panels = 0.0, tasks = 0.0, least_panels = 0.0, least_tasks = 0.0;
};

double triangles_of(const sie::host::MeshRecords& rec, const std::vector<int>& unknowns) {
    std::vector<int> t;
    for (int u : unknowns) t.push_back(rec.rwg()[u].tri_plus), t.push_back(rec.rwg()[u].tri_minus);
    std::sort(t.begin(), t.end());
    return static_cast<double>(std::unique(t.begin(), t.end()) - t.begin());
}

Sweeps count_sweeps(const sie::host::MeshRecords& rec, const BlockOperator& op, const ProcessGrid& grid, int rank,
                    int block, int threads) {
    const int my_row = rank / grid.cols, my_col = rank % grid.cols;
    std::vector<int> rows(local_extent(op.size, block, my_row, grid.rows));
    std::vector<int> cols(local_extent(op.size, block, my_col, grid.cols));
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = global_index(static_cast<int>(i), block, my_row, grid.rows);
    for (std::size_t j = 0; j < cols.size(); ++j) cols[j] = global_index(static_cast<int>(j), block, my_col, grid.cols);
    Sweeps s;
    // The former layout: the operator's own order, one panel per block.
    const double row_triangles = triangles_of(rec, rows);
    for (std::size_t start = 0; start < cols.size(); start += block) {
        const std::vector<int> panel(cols.begin() + start, cols.begin() + std::min(cols.size(), start + block));
        s.panels += row_triangles * triangles_of(rec, panel);
    }
    s.least_panels = row_triangles * triangles_of(rec, cols);
    // The engine's: layout positions -> unknowns, its tasks.
    const std::vector<int> order = layout_order(op);
    std::vector<int> unknown_at(op.size);
    for (int u = 0; u < op.size; ++u) unknown_at[order.empty() ? u : order[u]] = u;
    std::vector<int> layout_rows(rows.size()), layout_cols(cols.size());
    for (std::size_t i = 0; i < rows.size(); ++i) layout_rows[i] = unknown_at[rows[i]];
    for (std::size_t j = 0; j < cols.size(); ++j) layout_cols[j] = unknown_at[cols[j]];
    const double task_row_triangles = triangles_of(rec, layout_rows);
    s.least_tasks = task_row_triangles * triangles_of(rec, layout_cols);
    for (const FillTask& t : local_fill_tasks(static_cast<int>(cols.size()), block, threads))
        s.tasks += task_row_triangles *
                   triangles_of(rec, std::vector<int>(layout_cols.begin() + t.first,
                                                      layout_cols.begin() + t.first + t.count));
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int rank = 0, processes = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &processes);
    if (argc < 4) {
        if (rank == 0) std::fprintf(stderr, "usage: %s LEVEL efie|cfie THREADS [REPEATS [BLOCK]]\n", argv[0]);
        MPI_Finalize();
        return 2;
    }
    const int level = std::atoi(argv[1]);
    const std::string name = argv[2];
    const int threads = std::atoi(argv[3]);
    const int repeats = argc > 4 ? std::atoi(argv[4]) : 3;
    const int block = argc > 5 ? std::atoi(argv[5]) : kDefaultBlock;
    if (name != "efie" && name != "cfie") {
        if (rank == 0) std::fprintf(stderr, "%s: expected efie or cfie, not %s\n", argv[0], name.c_str());
        MPI_Finalize();
        return 2;
    }
    const Formulation f = name == "efie" ? Formulation::efie : Formulation::cfie;
    const sie::host::MeshRecords rec(sie::host::icosphere(1.0, level));
    sie::host::QuadratureTables tables;
    tables.set_counts({3, 7, 3, 7, 6});
    Media media;
    media.k1 = 2.0;
    const OperatorSettings settings{2.0 * mean_edge_length(rec.plain()), threads, Assembly::block};
    const BlockOperator op = scattering_operator(rec, tables.rule(), {f, 0.5}, media, settings,
                                                 case_dual_testing(rec, tables.rule(), f, settings));
    const DistributedSettings ds{near_square_grid(processes), block, std::nullopt};
    struct Best {
        double seconds = 1e300, cpu = 0.0, fastest = 0.0;
    } best[2];
    for (int r = 0; r < repeats; ++r) {
        for (int which = 0; which < 2; ++which) {
            MPI_Barrier(MPI_COMM_WORLD);
            const double cpu_start = cpu_now();
            const auto start = std::chrono::steady_clock::now();
            if (which == 0)
                panel_fill(op, ds.grid, rank, block, threads);
            else
                fill_distributed(MPI_COMM_WORLD, ds, op, threads, nullptr);
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            double cpu = cpu_now() - cpu_start, fastest = seconds;
            MPI_Allreduce(MPI_IN_PLACE, &seconds, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
            MPI_Allreduce(MPI_IN_PLACE, &fastest, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
            MPI_Allreduce(MPI_IN_PLACE, &cpu, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
            if (seconds < best[which].seconds) best[which] = {seconds, cpu, fastest};
        }
    }
    Sweeps sweeps = count_sweeps(rec, op, ds.grid, rank, block, std::max(1, threads));
    MPI_Allreduce(MPI_IN_PLACE, &sweeps, 4, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    if (rank == 0)
        std::printf("%s level %d: triangle pairs swept by the busiest process: panels %.4g (each once %.4g), "
                    "tasks %.4g (each once %.4g), panels / tasks %.3f\n",
                    name.c_str(), level, sweeps.panels, sweeps.least_panels, sweeps.tasks, sweeps.least_tasks,
                    sweeps.panels / sweeps.tasks);
    if (rank == 0)
        std::printf("%s level %d, %d unknowns, %d processes (grid %s) x %d threads, blocks of %d: "
                    "panels %.3f s (fastest process %.3f s, cpu %.2f s), tasks %.3f s (fastest %.3f s, cpu %.2f s), "
                    "panels / tasks %.2f\n",
                    name.c_str(), level, op.size, processes, ds.grid.text().c_str(), threads, block, best[0].seconds,
                    best[0].fastest, best[0].cpu, best[1].seconds, best[1].fastest, best[1].cpu,
                    best[0].seconds / best[1].seconds);
    MPI_Finalize();
    return 0;
}
