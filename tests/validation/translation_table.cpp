// The RWG-RWG operators of a folded pair far from the origin, and L at
// vanishing wavenumbers: figures only.
//
// A pair of triangles with a 1 m common edge, folded by 90 degrees, moved by
// offsets o (1, 0.6, -0.8)/sqrt(2) * |o|: the self terms of K and L per
// entry and by block, and their change against the pair at the origin
// relative to the L or K entry's size there. Then k Z_L against its static
// limit for k from 1e-100 down to 1e-300.
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <vector>

#include "host/mesh.h"
#include "host/quadrature.h"
#include "host/records.h"
#include "siekernels/siekernels.h"
#include "siekernels/siekernels_block.h"

namespace {

using cplx = std::complex<double>;
using Operator = void (*)(const MESH_DATA*, const QUAD_RULE*, const double*, const int32_t*, const double*,
                          const RWG_RECORD*, const RWG_RECORD*, SIE_COMPLEX*);
using Block = decltype(&SIE_BLOCK_ZMN_RWG_L_RWG);

cplx self_term(Operator entry, Block block, bool by_block, double offset, double k) {
    sie::host::PlainMesh mesh = sie::host::two_triangles(M_PI / 2.0, 1.0, 0.8);
    const double dir[3] = {1.0 / std::sqrt(2.0), 0.6 / std::sqrt(2.0), -0.8 / std::sqrt(2.0)};
    for (auto& p : mesh.nodes)
        for (int c = 0; c < 3; ++c) p[c] += offset * dir[c];
    const sie::host::MeshRecords rec(std::move(mesh));
    sie::host::QuadratureTables tables({7, 13}, 6);
    tables.set_counts({7, 13, 7, 13, 6});
    const double near = 10.0;
    const int32_t region = 1, one = 1, position = 1, threads = 1;
    const int64_t ld = 1;
    SIE_COMPLEX z{0.0, 0.0};
    if (by_block)
        block(&rec.mesh(), &tables.rule(), &near, &region, &k, rec.rwg().data(), &one, &position, &one, &position, &z,
              &ld, &threads);
    else
        entry(&rec.mesh(), &tables.rule(), &near, &region, &k, &rec.rwg()[0], &rec.rwg()[0], &z);
    return {z.re, z.im};
}

}  // namespace

int main() {
    std::printf("Folded pair, 1 m edges, k = 2: self terms and their change against the origin (relative)\n");
    std::printf("  %10s %24s %10s %24s %10s %10s %10s\n", "offset (m)", "K entry", "dK entry", "K block", "dK block",
                "dL entry", "dL block");
    const cplx k0 = self_term(COMPUTE_ZMN_RWG_K_RWG, SIE_BLOCK_ZMN_RWG_K_RWG, false, 0.0, 2.0);
    const cplx kb0 = self_term(COMPUTE_ZMN_RWG_K_RWG, SIE_BLOCK_ZMN_RWG_K_RWG, true, 0.0, 2.0);
    const cplx l0 = self_term(COMPUTE_ZMN_RWG_L_RWG, SIE_BLOCK_ZMN_RWG_L_RWG, false, 0.0, 2.0);
    const cplx lb0 = self_term(COMPUTE_ZMN_RWG_L_RWG, SIE_BLOCK_ZMN_RWG_L_RWG, true, 0.0, 2.0);
    // The K self term of a folded pair is small against the entries of its
    // neighbours: its change is taken relative to the L self term's size.
    const double scale_k = std::abs(l0) / 2.0;
    for (double o : {0.0, 1e3, 1e5, 1e6, 1e7, 1e8, 1e10, 1e12}) {
        const cplx ke = self_term(COMPUTE_ZMN_RWG_K_RWG, SIE_BLOCK_ZMN_RWG_K_RWG, false, o, 2.0);
        const cplx kb = self_term(COMPUTE_ZMN_RWG_K_RWG, SIE_BLOCK_ZMN_RWG_K_RWG, true, o, 2.0);
        const cplx le = self_term(COMPUTE_ZMN_RWG_L_RWG, SIE_BLOCK_ZMN_RWG_L_RWG, false, o, 2.0);
        const cplx lb = self_term(COMPUTE_ZMN_RWG_L_RWG, SIE_BLOCK_ZMN_RWG_L_RWG, true, o, 2.0);
        std::printf("  %10.0e %11.3e%+11.3ej %10.1e %11.3e%+11.3ej %10.1e %10.1e %10.1e\n", o, ke.real(), ke.imag(),
                    std::abs(ke - k0) / scale_k, kb.real(), kb.imag(), std::abs(kb - kb0) / scale_k,
                    std::abs(le - l0) / std::abs(l0), std::abs(lb - lb0) / std::abs(lb0));
    }
    std::printf("\nL self term at vanishing k: k Z against k Z at k = 1e-6 (relative)\n");
    std::printf("  %10s %24s %10s %10s\n", "k", "k Z entry", "entry", "block");
    const cplx ref = 1e-6 * self_term(COMPUTE_ZMN_RWG_L_RWG, SIE_BLOCK_ZMN_RWG_L_RWG, false, 0.0, 1e-6);
    for (double k : {1e-100, 1e-150, 1e-154, 1e-155, 1e-160, 1e-200, 1e-300}) {
        const cplx e = k * self_term(COMPUTE_ZMN_RWG_L_RWG, SIE_BLOCK_ZMN_RWG_L_RWG, false, 0.0, k);
        const cplx b = k * self_term(COMPUTE_ZMN_RWG_L_RWG, SIE_BLOCK_ZMN_RWG_L_RWG, true, 0.0, k);
        std::printf("  %10.0e %11.4e%+11.4ej %10.1e %10.1e\n", k, e.real(), e.imag(), std::abs(e - ref) / std::abs(ref),
                    std::abs(b - ref) / std::abs(ref));
    }
    return 0;
}
