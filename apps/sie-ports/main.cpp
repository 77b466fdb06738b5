// sie-ports: scattering matrices of waveguide devices (PEC walls, wave
// ports), solved with the method of moments on the library's port entries.
//
//   sie-ports                                   inductive iris, 8-12 GHz, 41 points
//   sie-ports rect-section --freq 8e9:12e9:21
//   sie-ports circ-section --modes 2
//   mpirun -np 4 sie-ports --grid 2x2          the same, filled and solved over four processes
//
// The steps: parse the command line (command_line.h), make the case's
// options and check them, run the case (which writes the files), report
// the summary (summary.h). Exit codes: solver/run/tool_main.h.
#include <cstdio>
#include <exception>
#include <iostream>

#include "command_line.h"
#include "solver/linalg/thread_policy.h"
#ifdef SIE_DISTRIBUTED
#include "solver/linalg/distributed_tool.h"
#endif
#include "solver/run/progress.h"
#include "solver/run/tool_main.h"
#include "summary.h"

namespace {

using namespace sie::solver;

int fail(const std::exception& e, int code) {
    std::fprintf(stderr, "sie-ports: error: %s\n", e.what());
    return code;
}

// The options of the case, or the exit code of a value that cannot be used.
int plan(const PortsCommandLine& command_line, PortCaseOptions& o) {
    try {
        o = command_line.case_options();
    } catch (const std::exception& e) {
        return fail(e, kExitBadInput);
    }
    o.progress = Progress::stderr_is_terminal();
    return -1;
}

// Chooses the backend, runs the case (its checks and its files) and prints
// the summary.
int run_and_report(SolverChoice& solvers, PortCaseOptions& o) {
    try {
        SolverSetup solver_setup{o.output, o.mesh_file, o.threads};
        o.solver = &solvers.choose(solver_setup);
        o.threads = solver_setup.threads;
        const PortCaseResult r = run_port_case(o);
        std::cout << ports_summary(r).text() << std::flush;
    } catch (const std::exception& e) {
        return fail(e, exit_code_of(e));
    }
    return kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
    apply_thread_policy();  // the fill's threads and the BLAS's take turns
#ifdef SIE_DISTRIBUTED
    DistributedTool distributed(argc, argv, "sie-ports");  // MPI under mpirun; only rank 0 prints
#endif
    PortsCommandLine command_line;
#ifdef SIE_DISTRIBUTED
    distributed.add_options(command_line.app, command_line.solvers);
#endif
    command_line.solvers.add_option(command_line.app);
    if (const int code = parse_command_line(command_line.app, argc, argv); code >= 0) return code;
    PortCaseOptions o;
    if (const int code = plan(command_line, o); code >= 0) return code;
    return run_and_report(command_line.solvers, o);
}
