// Block operators of a perfectly conducting icosphere for the checks of the
// compressed backend: the EFIE (the library's L block) and the CFIE
// with the MFIE tested with the RWG functions themselves (alpha L - (1 -
// alpha) Z, Z the library's n x f_m-tested K block, which reads a row at a
// time without the dual functions' set-up per call),
// with the edge midpoints of the RWG functions as positions, and their
// plane-wave right-hand sides.
#pragma once

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "host/mesh.h"
#include "host/quadrature.h"
#include "host/records.h"
#include "siekernels/siekernels_block.h"
#include "solver/linalg/block_operator.h"
#include "solver/mesh/surface.h"
#include "solver/scatter/formulation.h"

namespace sie::solver::testing {

struct SphereCase {
    SphereCase(int level, double ka, Formulation f, double alpha = kDefaultCfieAlpha)
        : plain(host::icosphere(1.0, level)), records(host::PlainMesh(plain)), formulation(f), alpha(alpha) {
        if (f != Formulation::efie && f != Formulation::cfie)
            throw std::invalid_argument("SphereCase: EFIE or CFIE");
        tables.set_counts({3, 7, 3, 7, 6});
        near_distance = 2.0 * mean_edge_length(plain);
        media.k1 = ka;
    }

    // The share of the EFIE rows: 1 for the EFIE, alpha for the CFIE.
    double electric() const { return formulation == Formulation::efie ? 1.0 : alpha; }

    // The system as a block operator (the EFIE is symmetric), or with
    // `symmetrise` the operator (A + A^T) / 2, symmetric to the last bit.
    BlockOperator block_operator() const {
        if (!symmetrise) return own_operator();
        BlockOperator s = own_operator();
        s.symmetric = true;
        const BlockFill inner = s.fill;
        s.fill = [inner](const std::vector<int>& rows, const std::vector<int>& cols, cplx* a, long ld, int threads) {
            const std::size_t m = rows.size(), n = cols.size();
            std::vector<cplx> t(n * m);
            inner(rows, cols, a, ld, threads);
            inner(cols, rows, t.data(), static_cast<long>(n), threads);
            for (std::size_t j = 0; j < n; ++j)
                for (std::size_t i = 0; i < m; ++i) a[i + j * ld] = 0.5 * (a[i + j * ld] + t[j + i * n]);
        };
        return s;
    }

    BlockOperator own_operator() const {
        BlockOperator op;
        op.size = records.unknowns();
        op.symmetric = formulation == Formulation::efie;
        for (int u = 0; u < op.size; ++u) {
            const auto& nodes = records.edges()[records.rwg_edge()[u]].nodes;
            const auto& a = plain.nodes[nodes[0]];
            const auto& b = plain.nodes[nodes[1]];
            op.positions.push_back({0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1]), 0.5 * (a[2] + b[2])});
        }
        op.fill = [this](const std::vector<int>& rows, const std::vector<int>& cols, cplx* a, long ld, int threads) {
            std::vector<int32_t> test(rows.size()), basis(cols.size());
            for (std::size_t i = 0; i < rows.size(); ++i) test[i] = rows[i] + 1;
            for (std::size_t j = 0; j < cols.size(); ++j) basis[j] = cols[j] + 1;
            const int32_t tc = static_cast<int32_t>(rows.size()), bc = static_cast<int32_t>(cols.size());
            const int32_t region = 1, th = threads;
            const int64_t ld64 = ld;
            SIE_BLOCK_ZMN_RWG_L_RWG(&records.mesh(), &tables.rule(), &near_distance, &region, &media.k1,
                                    records.rwg().data(), &tc, test.data(), &bc, basis.data(),
                                    reinterpret_cast<SIE_COMPLEX*>(a), &ld64, &th);
            if (formulation == Formulation::efie) return;
            // alpha L - (1 - alpha) Z, Z the MFIE tested with f_m.
            std::vector<cplx> z(rows.size() * cols.size());
            const int64_t zld = tc;
            SIE_BLOCK_ZMN_NXRWG_K_RWG(&records.mesh(), &tables.rule(), &near_distance, &region, &media.k1,
                                      records.rwg().data(), &tc, test.data(), &bc, basis.data(),
                                      reinterpret_cast<SIE_COMPLEX*>(z.data()), &zld, &th);
            for (std::size_t j = 0; j < cols.size(); ++j)
                for (std::size_t i = 0; i < rows.size(); ++i)
                    a[i + j * ld] = alpha * a[i + j * ld] - (1.0 - alpha) * z[i + j * rows.size()];
        };
        return op;
    }

    // The dense matrix from the same block fill, in panels of rows.
    std::vector<cplx> dense(int threads) const {
        const BlockOperator op = block_operator();
        const int n = op.size;
        std::vector<cplx> a(static_cast<std::size_t>(n) * n);
        std::vector<int> cols(n);
        for (int j = 0; j < n; ++j) cols[j] = j;
        for (int first = 0; first < n; first += 256) {
            std::vector<int> rows;
            for (int i = first; i < std::min(n, first + 256); ++i) rows.push_back(i);
            op.fill(rows, cols, a.data() + first, n, threads);
        }
        return a;
    }

    // Plane-wave right-hand sides: -V^E / eta1 for the EFIE rows and
    // -alpha V^E / eta1 - (1 - alpha) <f_m, n x H_inc> for the CFIE.
    std::vector<cplx> rhs(const std::vector<PlaneWave>& waves) const {
        const int n = records.unknowns();
        std::vector<int32_t> test(n);
        for (int i = 0; i < n; ++i) test[i] = i + 1;
        std::vector<cplx> b(static_cast<std::size_t>(n) * waves.size()), ve(n), vh(n);
        const int32_t count = n, threads = 0;
        for (std::size_t w = 0; w < waves.size(); ++w) {
            const Vec3 h_pol = cross(waves[w].k_dir, waves[w].e_pol);
            SIE_BLOCK_VM_RWG_E_PLANEWAVE(&records.mesh(), &tables.rule(), &media.k1, &media.eta1,
                                         records.rwg().data(), &count, test.data(), waves[w].e_pol.data(),
                                         waves[w].k_dir.data(), reinterpret_cast<SIE_COMPLEX*>(ve.data()), &threads);
            if (formulation == Formulation::cfie)
                SIE_BLOCK_VM_NXRWG_H_PLANEWAVE(&records.mesh(), &tables.rule(), &media.k1, &media.eta1,
                                               records.rwg().data(), &count, test.data(), h_pol.data(),
                                               waves[w].k_dir.data(), reinterpret_cast<SIE_COMPLEX*>(vh.data()),
                                               &threads);
            for (int m = 0; m < n; ++m)
                b[m + w * n] = -electric() * ve[m] / media.eta1 - (1.0 - electric()) * vh[m];
        }
        return b;
    }

    host::PlainMesh plain;
    host::MeshRecords records;
    host::QuadratureTables tables;
    Formulation formulation;
    double alpha;
    Media media;
    double near_distance = 0.0;
    bool symmetrise = false;
};

}  // namespace sie::solver::testing
