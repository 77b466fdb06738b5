// sie-scatter: plane-wave scattering by any body, solved with the method of
// moments on the library's entries; spheres are compared with the Mie
// series, every body is checked by its energy balance, reciprocity and a
// second formulation.
//
//   sie-scatter                      PEC sphere, a = 1 m, ka = 2, level 3, CFIE
//   sie-scatter --material dielectric --eps-r 4 --ka 1
//   sie-scatter --mesh body.msh --frequency 300e6 --incidence 90,0 --cut phi=0 --cut theta=90
//   sie-scatter --body box --size 1 --ka 2 --monostatic theta=0:180:1,phi=0
//   mpirun -np 4 sie-scatter --level 4  filled and solved over 4 processes (ScaLAPACK)
//
// The steps: declare the command line (command_line.h), then the steps
// every tool shares (solver/run/tool_main.h: parse, plan, run, summary,
// exit code): choose the backend, run the case (which writes the files),
// report the summary with the run's wall-clock time.
#include <chrono>

#include "command_line.h"
#include "solver/linalg/thread_policy.h"
#include "solver/run/tool_main.h"
#ifdef SIE_DISTRIBUTED
#include "solver/linalg/distributed_tool.h"
#endif

int main(int argc, char** argv) {
    using namespace sie::solver;
    apply_thread_policy();  // the fill's threads and the BLAS's take turns
#ifdef SIE_DISTRIBUTED
    DistributedTool distributed(argc, argv, "sie-scatter");  // MPI under mpirun; only rank 0 prints
#endif
    ScatterCommandLine command_line;
#ifdef SIE_DISTRIBUTED
    distributed.add_options(command_line.app, command_line.solvers);
#endif
    command_line.solvers.add_option(command_line.app);
    return run_tool("sie-scatter", command_line, argc, argv, [&](CaseOptions& o) {
        const auto start = std::chrono::steady_clock::now();
        choose_backend(command_line.solvers, o);
        const CaseResult r = run_case(o);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        RunSummary s = scatter_summary(r);
        s.time("total", seconds);
        return s;
    });
}
