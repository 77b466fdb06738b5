#include <cstdio>
#include <cmath>
#include "solver/antenna/antenna_devices.h"
#include "solver/antenna/antenna_formulation.h"
#include "solver/antenna/antenna_pattern.h"
#include "solver/mesh/surface.h"
#include "solver/ports/port_modes.h"
using namespace sie::solver;
int main(int argc, char** argv) {
    const double f = 10e9, c0 = 299792458.0, k = 2 * M_PI * f / c0;
    int which = argc > 1 ? atoi(argv[1]) : 0;
    double cell = argc > 2 ? atof(argv[2]) : 0.004;
    sie::host::GuideMesh dev;
    if (which == 0) { OpenGuideGeometry g; g.cell = cell; g.port_cells = argc > 3 ? atoi(argv[3]) : 8; g.length = 0.02; dev = open_guide_mesh(g); }
    else if (which == 1) { OpenGuideGeometry g; g.cell = cell; g.port_cells = argc > 3 ? atoi(argv[3]) : 8; g.length = 0.02; g.flange_w = 0.1; g.flange_h = 0.1; dev = open_guide_mesh(g); }
    else { HornGeometry g; g.cell = cell; g.port_cells = argc > 3 ? atoi(argv[3]) : 8; dev = horn_mesh(g); }
    std::vector<std::vector<GuideMode>> modes{lowest_modes(dev.apertures[0], 1)};
    const double near = 2.0 * mean_edge_length(dev.mesh);
    AntennaSystem sys(dev, modes, {}, {}, near);
    std::printf("unknowns %d (rwg %d)\n", sys.unknowns(), sys.rwg_count());
    AntennaFactors fac = sys.factor(k, 6);
    std::vector<cplx> s;
    auto cur = sys.transmit(fac, s);
    auto smp = sys.samples(cur[0]);
    FarFieldFunction ff = [&](const Vec3& d) { return sys.far_field(smp, k, d); };
    int n = (int)std::ceil(k * 0.15) + 14;
    double prad = sphere_integral(ff, n, 6);
    double acc = 1 - std::norm(s[0]);
    std::printf("S11 = %.5f %+.5fj |S11| = %.5f  Prad = %.6f  acc = %.6f  diff = %.2e rcond %.2e\n", s[0].real(), s[0].imag(), std::abs(s[0]), prad, acc, prad - acc, fac.reciprocal_condition);
    double g0 = 4 * M_PI * norm_squared(ff({0, 0, 1}));
    std::printf("realized gain boresight %.3f dBi, D %.3f dBi\n", to_db(g0), to_db(g0 / prad));
    // reciprocity at boresight, pol y
    auto rx = sys.receive(fac, {0, 0, -1}, {0, 1, 0});
    double lam = 2 * M_PI / k;
    double pr = std::norm(rx.v[0]) * relative_admittance(modes[0][0], k).real();
    double pred = std::norm(dot(Vec3{0, 1, 0}, ff({0, 0, 1}))) * lam * lam;
    std::printf("reception %.6e predicted %.6e ratio dB %.4f\n", pr, pred, to_db(pr / pred));
}
