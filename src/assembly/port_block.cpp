#include "assembly/port_block.h"

#include <complex>
#include <vector>

#include "assembly/block_output.h"
#include "assembly/function_groups.h"
#include "assembly/kernels.h"
#include "assembly/parallel.h"
#include "assembly/point_sets.h"
#include "assembly/rwg_pair_terms.h"
#include "core/descriptor.h"
#include "core/geometry.h"
#include "core/wavenumber_scaling.h"
#include "coupling/port_range.h"

namespace sie {

namespace {

using complex = std::complex<double>;

// The values placed at one port source point.
constexpr int kLValues = 4;  // w, div w
constexpr int kKValues = 6;  // w, w x (r' - O)

struct PortScratch {
    ValueSums sums;
    std::vector<ValuedSourcePoint> sources;
};

// A testing triangle that is a port triangle, for K: the identity term
// 1/2 int f . (w x n_port) with its own port triangle (as k_port.cpp); the
// sums already leave that triangle's source points out.
void add_k_identity_on_port(const PortBlockRequest& req, const PortModeFunction& fn, const GroupView& m,
                            const BlockOutput& out) {
    const TRIANGLE& tm = *m.group.tri;
    const std::int32_t nb = req.rule.count_near_test;
    const double* normal = fn.port.normal;
    for (std::int32_t i = 0; i < m.group.count; ++i) {
        const GroupedHalf& h = m.halves[i];
        double identity = 0.0;
        for (std::int32_t q = 1; q <= nb; ++q) {
            double r[3], f[3], w[3] = {0.0, 0.0, 0.0}, w_cross_n[3];
            TRIANGLE_POINT(req.rule, tm, nb, q, r);
            h.f.value(r, f);
            fn.value(r, w);
            CROSS_PRODUCT(w, normal, w_cross_n);
            identity += 0.5 * rule_weight(req.rule, nb, q) * tm.area * dot(f, w_cross_n);
        }
        out.add(h.slot, 0, complex(identity, 0.0));
    }
}

void fill_column(PortOperatorKind kind, const PortBlockRequest& req, const FunctionGroups& tests,
                 const PointSet& points, std::int32_t column, PortScratch& s) {
    const BlockOutput out{req.z + column * req.ld, req.ld};
    for (std::int32_t i = 0; i < req.test_count; ++i) out.at(i, 0) = SIE_COMPLEX{0.0, 0.0};
    const WAV_RECORD& wav = req.wav[req.basis[column] - 1];
    const WAVE_PORT& port = port_record(req.ports, wav.port_index);
    const PortRange range = port_range(port);
    if (range.empty()) return;
    const PortModeFunction fn = wav_function(port, wav);
    const bool l_operator = kind == PortOperatorKind::RwgL;
    const std::int32_t nc = req.rule.count_far_source;

    // The port function at every source point, once.
    const TRIANGLE& first = triangle(req.mesh, static_cast<std::int32_t>(range.first));
    double origin[3];
    centroid(first, origin);
    s.sources.clear();
    for (std::int64_t t = range.first; t <= range.last; ++t) {
        const TRIANGLE& tri = triangle(req.mesh, static_cast<std::int32_t>(t));
        for (std::int32_t p = 1; p <= nc; ++p) {
            ValuedSourcePoint src{};
            src.triangle = static_cast<std::int32_t>(t);
            TRIANGLE_POINT(req.rule, tri, nc, p, src.r);
            src.weight = rule_weight(req.rule, nc, p) * tri.area;
            double w[3] = {0.0, 0.0, 0.0};
            fn.value(src.r, w);
            for (int c = 0; c < 3; ++c) src.value[c] = w[c];
            if (l_operator) {
                double div = 0.0;
                fn.divergence(src.r, div);
                src.value[3] = div;
            } else {
                const double arm[3] = {src.r[0] - origin[0], src.r[1] - origin[1], src.r[2] - origin[2]};
                CROSS_PRODUCT(w, arm, &src.value[3]);
            }
            s.sources.push_back(src);
        }
    }

    if (s.sums.re[0].size() != points.weight.size()) s.sums.reset(points.size());
    for (int c = 0; c < kMaxSourceValues; ++c) {
        std::fill(s.sums.re[c].begin(), s.sums.re[c].end(), 0.0);
        std::fill(s.sums.im[c].begin(), s.sums.im[c].end(), 0.0);
    }
    const PairKernel kernel = l_operator ? PairKernel::Green : PairKernel::Gradient;
    const int values = l_operator ? kLValues : kKValues;
    for (const ValuedSourcePoint& src : s.sources)
        add_valued_source_point(kernel, values, req.k, points, 0, points.size(), src, s.sums);

    const std::int32_t na = points.count;
    const LScaling scaling = LScaling::for_wavenumber(req.k);
    const double inverse_k2 = 1.0 / scaling.k_squared;
    for (std::size_t a = 0; a < tests.groups.size(); ++a) {
        const TriangleGroup& g = tests.groups[a];
        const GroupView m{g, &tests.halves[g.first]};
        if (!l_operator && range.contains(g.number)) add_k_identity_on_port(req, fn, m, out);
        double to_origin[3];
        for (int c = 0; c < 3; ++c) to_origin[c] = origin[c] - g.centre[c];
        for (std::int32_t i = 0; i < g.count; ++i) {
            const GroupedHalf& h = m.halves[i];
            complex sum = 0.0;
            for (std::int32_t q = 0; q < na; ++q) {
                const std::int64_t t = static_cast<std::int64_t>(a) * na + q;
                const double w = points.weight[t];
                const double rho[3] = {points.local_x[t], points.local_y[t], points.local_z[t]};
                double arm[3];
                for (int c = 0; c < 3; ++c) arm[c] = rho[c] - h.offset[c];
                double part[2];
                for (int k = 0; k < 2; ++k) {
                    const std::vector<double>* v = k == 0 ? s.sums.re : s.sums.im;
                    if (l_operator) {
                        const double vec[3] = {v[0][t], v[1][t], v[2][t]};
                        part[k] = scaling.vector * (h.f.half * dot(arm, vec)) - h.f.coefficient * inverse_k2 * v[3][t];
                    } else {
                        const double a_sum[3] = {v[0][t], v[1][t], v[2][t]};
                        double c_vec[3], a_cross_rho[3];
                        CROSS_PRODUCT(a_sum, to_origin, c_vec);
                        for (int c = 0; c < 3; ++c) c_vec[c] += v[3 + c][t];
                        CROSS_PRODUCT(a_sum, rho, a_cross_rho);
                        part[k] = -h.f.half * (dot(arm, c_vec) + dot(h.offset, a_cross_rho));
                    }
                }
                sum += w * complex(part[0], part[1]);
            }
            out.add(h.slot, 0, sum);
        }
    }
    if (l_operator) {
        // Z = -jk (A + Phi), the sums held as in core/wavenumber_scaling.h.
        for (std::int32_t i = 0; i < req.test_count; ++i) {
            SIE_COMPLEX& e = out.at(i, 0);
            e = scaling.entry(req.k, {e.re, e.im});
        }
    }
}

}  // namespace

void fill_port_coupling_block(PortOperatorKind kind, const PortBlockRequest& req) {
    if (req.test_count <= 0 || req.basis_count <= 0) return;
    FunctionGroups tests;
    group_all_functions(req.mesh, req.rwg, req.test, req.test_count, tests);
    PointSet points;
    points.place(req.rule, req.rule.count_far_test, tests.groups.data(),
                 static_cast<std::int32_t>(tests.groups.size()));
    for_each_chunk<PortScratch>(req.basis_count, req.threads, [&](std::int64_t c, PortScratch& s) {
        fill_column(kind, req, tests, points, static_cast<std::int32_t>(c), s);
    });
}

}  // namespace sie
