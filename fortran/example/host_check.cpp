// The C++ side of the Fortran host's check.
//
//   host_check write-mesh sphere.msh level
//     writes the host kit's icosphere of radius 1 at that level as a Gmsh
//     2.2 file (17 significant digits, so that both hosts read the same
//     doubles);
//   host_check compare sphere.msh k near_distance matrix.bin sigma out_dir
//     builds the records of the same file with the host kit, fills the L
//     matrix through the library and compares it entry by entry with the
//     Fortran host's (1e-14 relative), then runs the solver of sie-scatter
//     on the file (EFIE, radius 1, ka = k) and compares its theta = 180 deg
//     RCS with the Fortran host's sigma (1e-10 relative).
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host/mesh.h"
#include "host/quadrature.h"
#include "host/records.h"
#include "siekernels/siekernels.h"
#include "solver/mesh/gmsh_reader.h"
#include "solver/scatter/scatter_case.h"

namespace {

constexpr double kMatrixTolerance = 1e-14;
constexpr double kRcsTolerance = 1e-10;
// The solver's rule counts: far test, near test, far source, near source, segment.
const sie::host::RuleCounts kCounts{3, 7, 3, 7, 6};

int write_mesh(const std::string& path, int level) {
    const sie::host::PlainMesh mesh = sie::host::icosphere(1.0, level);
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (!out) {
        std::fprintf(stderr, "host_check: cannot write %s\n", path.c_str());
        return 1;
    }
    std::fprintf(out, "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n%zu\n", mesh.nodes.size());
    for (std::size_t i = 0; i < mesh.nodes.size(); ++i)
        std::fprintf(out, "%zu %.17g %.17g %.17g\n", i + 1, mesh.nodes[i][0], mesh.nodes[i][1], mesh.nodes[i][2]);
    std::fprintf(out, "$EndNodes\n$Elements\n%zu\n", mesh.triangles.size());
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t)
        std::fprintf(out, "%zu 2 2 %d 1 %d %d %d\n", t + 1, mesh.region[t], mesh.triangles[t][0] + 1,
                     mesh.triangles[t][1] + 1, mesh.triangles[t][2] + 1);
    std::fprintf(out, "$EndElements\n");
    return std::fclose(out) == 0 ? 0 : 1;
}

int compare(const std::string& mesh_file, double k, double near_distance, const std::string& matrix_file,
            double fortran_sigma, const std::string& out_dir) {
    sie::host::MeshRecords records(sie::solver::read_gmsh(mesh_file).mesh);
    sie::host::QuadratureTables tables;
    tables.set_counts(kCounts);
    records.set_quad_points(tables.rule());
    const int n = records.unknowns();

    std::ifstream in(matrix_file, std::ios::binary);
    std::int32_t order = 0;
    in.read(reinterpret_cast<char*>(&order), sizeof order);
    std::vector<std::complex<double>> fortran(static_cast<std::size_t>(n) * n);
    in.read(reinterpret_cast<char*>(fortran.data()), static_cast<std::streamsize>(fortran.size() * sizeof fortran[0]));
    if (!in || order != n) {
        std::fprintf(stderr, "host_check: %s does not hold a matrix of order %d\n", matrix_file.c_str(), n);
        return 1;
    }
    double worst = 0.0;
    const int32_t region = 1;
    for (int col = 0; col < n; ++col) {
        for (int row = 0; row < n; ++row) {
            SIE_COMPLEX z{};
            COMPUTE_ZMN_RWG_L_RWG(&records.mesh(), &tables.rule(), &near_distance, &region, &k, &records.rwg()[row],
                                  &records.rwg()[col], &z);
            const std::complex<double> cpp(z.re, z.im);
            worst = std::max(worst, std::abs(fortran[row + static_cast<std::size_t>(col) * n] - cpp) / std::abs(cpp));
        }
    }
    std::printf("matrix: %d x %d, largest relative difference Fortran host - C++ host kit %.3e (limit %.0e)\n", n, n,
                worst, kMatrixTolerance);

    sie::solver::CaseOptions options;
    options.mesh_file = mesh_file;
    options.radius = 1.0;
    options.ka = k;
    options.near_distance = near_distance;
    options.counts = kCounts;
    options.output = out_dir;
    options.threads = 2;
    options.formulation = sie::solver::Formulation::efie;  // the Fortran host's equations
    const sie::solver::CaseResult result = sie::solver::run_case(options);
    const double solver_sigma = result.solver.e_plane.back();
    const double rcs_difference = std::abs(fortran_sigma - solver_sigma) / solver_sigma;
    std::printf("backscatter RCS: Fortran host %.17e m^2, sie-scatter's solver %.17e m^2 (theta = %g deg), "
                "relative difference %.3e (limit %.0e)\n",
                fortran_sigma, solver_sigma, result.solver.theta_deg.back(), rcs_difference, kRcsTolerance);
    const bool ok = worst <= kMatrixTolerance && rcs_difference <= kRcsTolerance;
    if (!ok) std::fprintf(stderr, "host_check: the Fortran host differs from the C++ hosts\n");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        if (command == "write-mesh" && argc == 4) return write_mesh(argv[2], std::stoi(argv[3]));
        if (command == "compare" && argc == 8)
            return compare(argv[2], std::stod(argv[3]), std::stod(argv[4]), argv[5], std::stod(argv[6]), argv[7]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "host_check: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: host_check write-mesh sphere.msh level | compare sphere.msh k near_distance matrix.bin "
                 "sigma out_dir\n");
    return 2;
}
