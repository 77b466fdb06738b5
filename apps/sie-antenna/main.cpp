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
// The steps: declare the command line (command_line.h), then the steps
// every tool shares (solver/run/tool_main.h: parse, plan, run, summary,
// exit code): choose the backend, run the case (which writes the files),
// report the summary (summary.h). Exit codes: 0 success, 1 the run failed
// (a physics check beyond its tolerance, nothing written, unless
// --no-checks), 2 bad command line or input (nothing written).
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
    DistributedTool distributed(argc, argv, "sie-antenna");  // MPI under mpirun; only rank 0 prints
#endif
    AntennaCommandLine command_line;
#ifdef SIE_DISTRIBUTED
    distributed.add_options(command_line.app, command_line.solvers);
#endif
    command_line.solvers.add_option(command_line.app);
    return run_tool("sie-antenna", command_line, argc, argv, [&](AntennaCaseOptions& o) {
        choose_backend(command_line.solvers, o);
        return antenna_summary(o, run_antenna_case(o));
    });
}
