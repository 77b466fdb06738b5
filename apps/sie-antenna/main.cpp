// sie-antenna: antennas fed through wave ports (PEC walls as thin sheets,
// the feeding guides closed by their modal apertures) radiating into free
// space, solved with the method of moments on the library's RWG and port
// entries.
//
//   sie-antenna                                  default horn at 10 GHz: S11, gain, pattern cuts, checks
//   sie-antenna open-guide --flange 0.1,0.1
//   sie-antenna --case horn --aperture 0.1,0.08 --freq 8e9:12e9:5
//   sie-antenna monopole --ground 0.12
//   sie-antenna --mesh device.msh -f 10e9   (groups walls, port1, ...)
//   sie-antenna --freq 8e9:12e9:41            adaptive sweep of S; patterns at 10 GHz
//   sie-antenna --phase-centre                the E- and H-plane phase centres
//   sie-antenna --solver hmatrix              the compressed backend
//   mpirun -np 4 sie-antenna --grid 2x2       filled and solved over four processes
//
// The steps: parse the command line (command_line.h), make the case's
// options and check them, choose the backend and run the case (which
// writes the files), report the summary (summary.h). Exit codes
// (solver/run/tool_main.h): 0 success, 1 the run failed (a physics check
// beyond its tolerance, nothing written, unless --no-checks), 2 bad command
// line or input (nothing written).
#include <exception>
#include <iostream>

#include "command_line.h"
#include "solver/linalg/thread_policy.h"
#ifdef SIE_DISTRIBUTED
#include "solver/linalg/distributed_tool.h"
#endif
#include "solver/run/tool_main.h"
#include "summary.h"

namespace {

using namespace sie::solver;

// Chooses the backend, runs the case (its checks and its files) and prints
// the summary.
int run_and_report(SolverChoice& solvers, AntennaCaseOptions& o) {
    try {
        SolverSetup solver_setup{o.output, o.mesh_file, o.threads};
        o.solver = &solvers.choose(solver_setup);
        o.threads = solver_setup.threads;
        const AntennaCaseResult r = run_antenna_case(o);
        std::cout << antenna_summary(o, r).text() << std::flush;
    } catch (const std::exception& e) {
        return tool_error("sie-antenna", e.what(), exit_code_of(e));
    }
    return kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
    apply_thread_policy();  // the fill's threads and the BLAS's take turns
#ifdef SIE_DISTRIBUTED
    DistributedTool distributed(argc, argv, "sie-antenna");  // MPI under mpirun; only rank 0 prints
#endif
    AntennaCommandLine command_line;
#ifdef SIE_DISTRIBUTED
    distributed.add_options(command_line.app, command_line.solvers);
#endif
    command_line.solvers.add_option(command_line.app);
    if (const int code = parse_command_line(command_line.app, argc, argv); code >= 0) return code;
    AntennaCaseOptions o;
    if (const int code = plan_case("sie-antenna", command_line, o); code >= 0) return code;
    return run_and_report(command_line.solvers, o);
}
