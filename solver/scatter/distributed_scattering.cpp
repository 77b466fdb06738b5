/*
 * Solves one plane-wave scattering problem over the processes of a communicator and computes its
 * far-field RCS from partial sums. The solve factorises the operator on the process grid, then
 * overwrites a right-hand side with the solution and unpacks it into currents. The RCS step
 * samples those currents, keeps one run of triangles per process and reduces the radiation
 * vectors. Both functions make collective calls, so every process of the communicator must enter
 * them in the same order.
 */
#include "solver/scatter/distributed_scattering.h"

#include <chrono>

#include "solver/scatter/dual_testing.h"
#include "solver/scatter/scattering_operator.h"

namespace sie::solver {

// A = the scattering operator over the grid, x = A^{-1} b for the wave.
Currents solve_distributed(MPI_Comm comm, const DistributedSettings& ds, const host::MeshRecords& rec,
                           const QUAD_RULE& rule, const Equations& equations, const Media& media,
                           const PlaneWave& wave, const OperatorSettings& settings, Progress& progress,
                           SolveReport& report) {
    int processes = 1;
    MPI_Comm_size(comm, &processes);
    report.unknowns = system_size(rec, equations.formulation);
    report.processes = processes;
    report.grid = ds.grid.text();
    report.block = ds.block;
    report.blas_threads = settings.threads;
    FactorTimes times;
    // One set of dual functions for the fill's local blocks and the right-hand side.
    const std::shared_ptr<const DualTesting> dual = case_dual_testing(rec, rule, equations.formulation, settings);
    const std::unique_ptr<FactoredSystem> f =
        factorise_distributed(comm, ds, scattering_operator(rec, rule, equations, media, settings, dual),
                              settings.threads, &progress, false, times);
    report.fill_seconds = times.fill_seconds;
    report.factor_seconds = times.factor_seconds;
    const auto start = std::chrono::steady_clock::now();
    // b is the right-hand side here and the solution after the solve; its assembly counts towards
    // the solve time.
    std::vector<cplx> b = right_hand_sides(rec, rule, equations, media, {wave}, dual);
    f->solve(b, 1);
    MPI_Barrier(comm);
    double solve = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The slowest process sets the time, so all reports agree.
    MPI_Allreduce(MPI_IN_PLACE, &solve, 1, MPI_DOUBLE, MPI_MAX, comm);
    // Includes the factorisation but not the fill.
    report.solve_seconds = report.factor_seconds + solve;
    report.peak_memory_per_process_bytes = peak_memory_per_process(comm);
    return currents_of(rec, equations.formulation, b, 0);
}

// sigma from the radiation vectors N, L summed over each process's own
// contiguous run of triangles, then added over the processes.
Rcs distributed_bistatic_rcs(MPI_Comm comm, const host::MeshRecords& rec, const Currents& currents, double k,
                             double eta, int rule_points, double step_deg, int threads) {
    int processes = 1, rank = 0;
    MPI_Comm_size(comm, &processes);
    MPI_Comm_rank(comm, &rank);
    const long triangles = static_cast<long>(rec.plain().triangles.size());
    // Neighbouring ranges share their bound, so no triangle is lost or counted twice: 10 triangles
    // on 3 processes give [0, 3), [3, 6) and [6, 10). With more processes than triangles some
    // ranges are empty.
    const long first = triangles * rank / processes, last = triangles * (rank + 1) / processes;
    // This process's triangles: their samples are a contiguous run.
    auto own = [&](CurrentSamples s) {
        const std::size_t q = host::triangle_rule(rule_points).count();
        CurrentSamples mine;
        mine.point.assign(s.point.begin() + first * q, s.point.begin() + last * q);
        mine.weighted.assign(s.weighted.begin() + first * q, s.weighted.begin() + last * q);
        return mine;
    };
    const CurrentSamples js = own(sample_currents(rec, currents.j, rule_points));
    const bool magnetic = !currents.m.empty();
    const CurrentSamples ms = magnetic ? own(sample_currents(rec, currents.m, rule_points)) : CurrentSamples{};
    PlaneRadiation p = plane_radiation(js, magnetic ? &ms : nullptr, k, step_deg, threads);
    // N and L are linear in the currents, so partial sums add as complex numbers; this must
    // precede the RCS, which depends on squared magnitudes. Each direction holds three complex
    // components, and step_deg must match on all processes for the counts to agree.
    for (auto* v : {&p.n_e, &p.l_e, &p.n_h, &p.l_h})
        MPI_Allreduce(MPI_IN_PLACE, v->data(), static_cast<int>(3 * v->size()), MPI_C_DOUBLE_COMPLEX, MPI_SUM, comm);
    return rcs_of_radiation(p, k, eta);
}

}  // namespace sie::solver
