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
// The steps: parse the command line (command_line.h), make the case's
// options and check them, choose the backend and run the case (which
// writes the files), report the summary. Exit codes: solver/run/tool_main.h.
#include <chrono>
#include <exception>
#include <iostream>
#include <new>

#include "command_line.h"
#include "solver/linalg/thread_policy.h"
#include "solver/run/memory_check.h"
#include "solver/run/tool_main.h"
#ifdef SIE_DISTRIBUTED
#include "solver/linalg/distributed_tool.h"
#endif

namespace {

using namespace sie::solver;

int fail(const std::string& what, int code) { return tool_error("sie-scatter", what, code); }

// Chooses the backend and runs the case: its checks and its files.
int run(SolverChoice& solvers, CaseOptions& o, CaseResult& r) {
    try {
        SolverSetup solver_setup{o.output, o.mesh_file, o.threads};
        o.solver = &solvers.choose(solver_setup);
        o.threads = solver_setup.threads;
        r = run_case(o);
    } catch (const std::bad_alloc&) {
        const MachineMemory m = machine_memory();
        return fail("out of memory (" + gib_text(m.available_bytes) + " available of " + gib_text(m.total_bytes) + ")",
                    kExitRunFailed);
    } catch (const std::exception& e) {
        return fail(e.what(), exit_code_of(e));
    }
    return -1;
}

// The summary on standard output, with the run's wall-clock time.
void report(const CaseResult& r, double seconds) {
    RunSummary s = scatter_summary(r);
    s.time("total", seconds);
    std::cout << s.text() << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
    apply_thread_policy();  // the fill's threads and the BLAS's take turns
#ifdef SIE_DISTRIBUTED
    DistributedTool distributed(argc, argv, "sie-scatter");  // MPI under mpirun; only rank 0 prints
#endif
    ScatterCommandLine command_line;
#ifdef SIE_DISTRIBUTED
    distributed.add_options(command_line.app, command_line.solvers);
#endif
    command_line.solvers.add_option(command_line.app);
    if (const int code = parse_command_line(command_line.app, argc, argv); code >= 0) return code;
    CaseOptions o;
    if (const int code = plan_case("sie-scatter", command_line, o); code >= 0) return code;
    const auto start = std::chrono::steady_clock::now();
    CaseResult r;
    if (const int code = run(command_line.solvers, o, r); code >= 0) return code;
    report(r, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return kExitSuccess;
}
