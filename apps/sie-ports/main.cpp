// sie-ports: scattering matrices of waveguide devices (PEC walls, wave
// ports), solved with the method of moments on the library's port entries.
//
//   sie-ports                                   inductive iris, 8-12 GHz, 41 points
//   sie-ports rect-section --freq 8e9:12e9:21
//   sie-ports circ-section --modes 2
//   mpirun -np 4 sie-ports --grid 2x2          the same, filled and solved over four processes
//
// The steps: declare the command line (command_line.h), then the steps
// every tool shares (solver/run/tool_main.h: parse, plan, run, summary,
// exit code): choose the backend, run the case (which writes the files),
// report the summary (summary.h).
#include "command_line.h"
#include "solver/linalg/thread_policy.h"
#ifdef SIE_DISTRIBUTED
#include "solver/linalg/distributed_tool.h"
#endif
#include "solver/run/tool_main.h"
#include "summary.h"

int main(int argc, char** argv) {
    using namespace sie::solver;
    apply_thread_policy();  // the fill's threads and the BLAS's take turns
#ifdef SIE_DISTRIBUTED
    DistributedTool distributed(argc, argv, "sie-ports");  // MPI under mpirun; only rank 0 prints
#endif
    PortsCommandLine command_line;
#ifdef SIE_DISTRIBUTED
    distributed.add_options(command_line.app, command_line.solvers);
#endif
    command_line.solvers.add_option(command_line.app);
    return run_tool("sie-ports", command_line, argc, argv, [&](PortCaseOptions& o) {
        choose_backend(command_line.solvers, o);
        return ports_summary(run_port_case(o));
    });
}
