#include "assembly/rwg_symmetric_block.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "assembly/block_output.h"
#include "assembly/function_groups.h"
#include "assembly/kernels.h"
#include "assembly/parallel.h"
#include "assembly/point_sets.h"
#include "assembly/rwg_pair_terms.h"
#include "core/geometry.h"
#include "core/wavenumber_scaling.h"

namespace sie {

namespace {

// The near-pair test of near_pair.h on the groups' centroids (the same
// centroids, so the same decision for both orders of a pair).
bool near_pair(const TriangleGroup& a, const TriangleGroup& b, double near_distance) {
    if (a.number == b.number) return true;
    return !(DISTANCE(a.centre, b.centre) > near_distance);
}

SourcePoint source_point(const QUAD_RULE& rule, const TriangleGroup& g, std::int32_t count, std::int32_t p) {
    SourcePoint s;
    TRIANGLE_POINT(rule, *g.tri, count, p, s.r);
    for (int c = 0; c < 3; ++c) s.local[c] = s.r[c] - g.centre[c];
    s.weight = rule_weight(rule, count, p) * g.tri->area;
    return s;
}

// The kernel sums of all source points of T_n at the test points [begin, end).
void sweep_sources(PairKernel kernel, const RwgSymmetricRequest& req, const TriangleGroup& n, std::int32_t count,
                   const PointSet& test, std::int64_t begin, std::int64_t end, PointSums& sums) {
    sums.clear_range(begin, end);
    for (std::int32_t p = 1; p <= count; ++p)
        add_source_point(kernel, req.k, test, begin, end, source_point(req.rule, n, count, p), sums);
}

struct Scratch {
    PointSums far_sums, near_sums;
    std::vector<std::int32_t> near_groups;
    PointSet near_points;
    std::vector<SIE_COMPLEX> pair;  // one triangle pair's entries, local slots
};

class SymmetricFill {
  public:
    explicit SymmetricFill(const RwgSymmetricRequest& req) : req_(req) {
        group_all_functions(req.mesh, req.rwg, req.functions, req.count, functions_);
        const auto* groups = functions_.groups.data();
        const auto count = static_cast<std::int32_t>(functions_.groups.size());
        far_points_.place(req.rule, req.rule.count_far_test, groups, count);
        near_points_.place(req.rule, req.rule.count_near_test, groups, count);
        // The halves again with their slots numbered within their triangle,
        // so that a pair's entries go to a small local block first.
        local_ = functions_.halves;
        for (const TriangleGroup& g : functions_.groups) {
            for (std::int32_t h = 0; h < g.count; ++h) local_[g.first + h].slot = h;
            widest_ = std::max(widest_, g.count);
        }
        workers_ = worker_count(req.threads, count);
    }

    void run() {
        // Zero the lower triangle; the pairs add into it.
        for_each_column([&](SIE_COMPLEX& e) { e = SIE_COMPLEX{0.0, 0.0}; });
        const auto groups = static_cast<std::int64_t>(functions_.groups.size());
        // Runs of consecutive basis triangles, 8 per worker: workers that
        // run at once work on triangles far apart, whose atomic adds then
        // seldom meet on one cache line.
        const std::int64_t run = workers_ > 1 ? std::max<std::int64_t>(1, groups / (8 * workers_)) : groups;
        for_each_chunk<Scratch>((groups + run - 1) / run, workers_, [&](std::int64_t c, Scratch& s) {
            for (std::int64_t b = c * run; b < std::min(groups, (c + 1) * run); ++b) basis_triangle(b, s);
        });
        // Z = -jk (A + Phi), the sums held as in core/wavenumber_scaling.h.
        const LScaling scaling = LScaling::for_wavenumber(req_.k);
        for_each_column([&](SIE_COMPLEX& e) { e = scaling.entry(req_.k, {e.re, e.im}); });
    }

  private:
    // f(entry) on every entry of the lower triangle, columns in chunks
    // over the workers.
    template <class F>
    void for_each_column(F&& f) const {
        constexpr std::int64_t width = 64;
        struct None {};
        for_each_chunk<None>((req_.count + width - 1) / width, workers_, [&](std::int64_t c, None&) {
            const std::int64_t last = std::min<std::int64_t>(req_.count, (c + 1) * width);
            for (std::int64_t j = c * width; j < last; ++j)
                for (std::int64_t i = j; i < req_.count; ++i) f(req_.z[i + j * req_.ld]);
        });
    }

    GroupView view(std::int64_t g) const {
        const TriangleGroup& group = functions_.groups[g];
        return {group, &local_[group.first]};
    }

    // Clears the local block of a pair (test triangle a, basis triangle b).
    BlockOutput local_block(Scratch& s) const {
        s.pair.assign(static_cast<std::size_t>(widest_) * widest_, SIE_COMPLEX{0.0, 0.0});
        return BlockOutput{s.pair.data(), widest_};
    }

    // Adds the local block of (a, b) to the lower triangle: entry (slot of
    // half i on a, slot of half j on b) at (max, min), times `scale`, or
    // times `diagonal` where both halves are of one function (an entry of
    // the diagonal sums both orders of each of its own pairs).
    void flush(const Scratch& s, std::int64_t a, std::int64_t b, double scale, double diagonal) const {
        const TriangleGroup& ga = functions_.groups[a];
        const TriangleGroup& gb = functions_.groups[b];
        for (std::int32_t j = 0; j < gb.count; ++j)
            for (std::int32_t i = 0; i < ga.count; ++i) {
                const SIE_COMPLEX& v = s.pair[i + static_cast<std::size_t>(j) * widest_];
                const std::int32_t r = functions_.halves[ga.first + i].slot;
                const std::int32_t c = functions_.halves[gb.first + j].slot;
                SIE_COMPLEX& e = req_.z[std::max(r, c) + std::min(r, c) * req_.ld];
                const double w = r == c ? diagonal : scale;
                if (workers_ == 1) {
                    e.re += w * v.re;
                    e.im += w * v.im;
                } else {
                    std::atomic_ref<double>(e.re).fetch_add(w * v.re, std::memory_order_relaxed);
                    std::atomic_ref<double>(e.im).fetch_add(w * v.im, std::memory_order_relaxed);
                }
            }
    }

    // Basis triangle b: the far pairs with every testing triangle a > b,
    // once for both orders; the near pairs with every testing triangle, at
    // half weight (the reverse order comes with basis triangle a).
    void basis_triangle(std::int64_t b, Scratch& s) const {
        const auto& groups = functions_.groups;
        const auto count = static_cast<std::int64_t>(groups.size());
        const TriangleGroup& bg = groups[b];
        const GroupView n = view(b);
        const std::int32_t na = far_points_.count, nb = near_points_.count;
        s.near_groups.clear();
        bool any_far = false;
        for (std::int64_t a = 0; a < count; ++a) {
            if (near_pair(groups[a], bg, req_.near_distance)) s.near_groups.push_back(static_cast<std::int32_t>(a));
            else if (a > b) any_far = true;
        }
        if (any_far) {
            if (s.far_sums.s0_re.size() != far_points_.weight.size()) s.far_sums.reset(far_points_.size());
            sweep_sources(PairKernel::Green, req_, bg, req_.rule.count_far_source, far_points_, (b + 1) * na,
                          count * na, s.far_sums);
            std::size_t next_near = 0;
            for (std::int64_t a = b + 1; a < count; ++a) {
                while (next_near < s.near_groups.size() && s.near_groups[next_near] < a) ++next_near;
                if (next_near < s.near_groups.size() && s.near_groups[next_near] == a) continue;
                const BlockOutput out = local_block(s);
                add_l_pair_from_sums(req_.k, far_points_, s.far_sums, {a * na, na}, view(a), n, out);
                flush(s, a, b, 1.0, 2.0);  // stands for both orders
            }
        }
        if (s.near_groups.empty()) return;
        // The smooth remainder swept over the near test points of all near
        // triangles at once, then the static parts.
        s.near_points.gather(near_points_, s.near_groups);
        if (s.near_sums.s0_re.size() < s.near_points.weight.size()) s.near_sums.reset(s.near_points.size());
        sweep_sources(PairKernel::GreenSmooth, req_, bg, req_.rule.count_near_source, s.near_points, 0,
                      s.near_points.size(), s.near_sums);
        for (std::size_t u = 0; u < s.near_groups.size(); ++u) {
            const std::int64_t a = s.near_groups[u];
            const GroupView m = view(a);
            const BlockOutput out = local_block(s);
            add_l_pair_from_sums(req_.k, s.near_points, s.near_sums, {static_cast<std::int64_t>(u) * nb, nb}, m, n,
                                 out);
            add_l_static_part(req_.rule, req_.k, m, n, out);
            flush(s, a, b, 0.5, 1.0);
        }
    }

    const RwgSymmetricRequest& req_;
    FunctionGroups functions_;
    std::vector<GroupedHalf> local_;
    PointSet far_points_, near_points_;
    std::int32_t widest_ = 1;
    int workers_ = 1;
};

}  // namespace

void fill_rwg_symmetric_l_block(const RwgSymmetricRequest& req) {
    if (req.count <= 0) return;
    SymmetricFill fill(req);
    fill.run();
}

}  // namespace sie
