/*
 * Solves the port system at one wavenumber over MPI: a single factorisation of the block operator
 * yields both the reciprocal condition and the scattering matrix, and the timings go into the same
 * result.
 */
#include "solver/ports/distributed_ports.h"

#include <chrono>

namespace sie::solver {

// S from one distributed factorisation of the balanced port system.
PortSolution solve_ports_distributed(MPI_Comm comm, const DistributedSettings& ds, const PortSystem& ports, double k,
                                     int threads) {
    PortSolution out;
    out.k = k;
    out.modes = ports.mode_count();
    FactorTimes times;
    const std::unique_ptr<FactoredSystem> factors =
        factorise_distributed(comm, ds, ports.block_operator(k), threads, nullptr, true, times);
    // Started after the factorisation, whose cost arrives through `times`, so the sum below does
    // not count it twice.
    const auto start = std::chrono::steady_clock::now();
    out.reciprocal_condition = factors->reciprocal_condition();
    ports.scattering(*factors, out);
    out.fill_seconds = times.fill_seconds;
    out.solve_seconds = times.factor_seconds + times.condition_seconds + std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return out;
}

}  // namespace sie::solver
