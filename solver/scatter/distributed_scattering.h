// The scattering formulations over MPI processes: the currents of a plane
// wave from the distributed engine (solver/linalg/distributed.h) filling
// the scattering operator, and a far field from partial sums over the
// triangles. Only right-hand sides, solutions and partial far-field sums
// travel between processes.
#pragma once

#include <mpi.h>

#include "host/records.h"
#include "solver/linalg/distributed.h"
#include "solver/scatter/farfield.h"
#include "solver/scatter/formulation.h"
#include "solver/scatter/rcs.h"

namespace sie::solver {

// Collective over `comm`: the currents of one plane wave, whole on every
// process; the report gets the times, the grid, the block size and the
// peak memory.
Currents solve_distributed(MPI_Comm comm, const DistributedSettings& ds, const host::MeshRecords& records,
                           const QUAD_RULE& rule, const Equations& equations, const Media& media,
                           const PlaneWave& wave, const OperatorSettings& settings, Progress& progress,
                           SolveReport& report);

// Collective over `comm`: the RCS of the currents (which every process
// holds), each process summing the radiation vectors of its own range of
// triangles; the sums are added over all processes.
Rcs distributed_bistatic_rcs(MPI_Comm comm, const host::MeshRecords& records, const Currents& currents, double k,
                             double eta, int rule_points, double step_deg, int threads);

}  // namespace sie::solver
