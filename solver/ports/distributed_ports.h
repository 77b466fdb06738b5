// The port system over MPI processes: the scattering matrix of a device
// from the distributed engine (solver/linalg/distributed.h) filling the
// port system's block operator.
#pragma once

#include <mpi.h>

#include "solver/linalg/distributed.h"
#include "solver/ports/port_formulation.h"

namespace sie::solver {

// Collective over `comm`: the scattering matrix of a port system at
// wavenumber k, each process filling its share through the system's
// block fill (RWG and port rows and columns alike), one pzgetrf and one
// pzgetrs for all incident modes; every process gets S.
PortSolution solve_ports_distributed(MPI_Comm comm, const DistributedSettings& ds, const PortSystem& system,
                                     double k, int threads);

}  // namespace sie::solver
