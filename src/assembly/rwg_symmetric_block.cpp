#include "assembly/rwg_symmetric_block.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <utility>
#include <vector>

#ifdef SIE_WITH_OPENMP
#include <omp.h>
#endif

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

// body() once on each of `workers` workers at the same time.
template <class Body>
void on_each_worker(int workers, Body&& body) {
    if (workers <= 1) {
        body();
        return;
    }
#ifdef SIE_WITH_OPENMP
#pragma omp parallel num_threads(workers)
    body();
#else
    std::vector<std::thread> pool;
    for (int t = 1; t < workers; ++t) pool.emplace_back([&] { body(); });
    body();
    for (auto& t : pool) t.join();
#endif
}

// Waits until counter reaches target (another worker's item, handed out
// before the waiting one, is still running).
void wait_for(const std::atomic<std::int64_t>& counter, std::int64_t target) {
    while (counter.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

struct Scratch {
    PointSums far_sums, near_sums;
    std::vector<std::int32_t> near_groups;
    PointSet near_points;
    std::vector<SIE_COMPLEX> pair;  // one triangle pair's entries, local slots
};

// Basis triangles in a batch, and the most memory (bytes) the buffers of
// the two batches in work may take. Neither depends on the thread count,
// nor, then, does the order in which an entry takes its values.
constexpr int kBatchTriangles = 64;
// Test triangles of one far sweep.
constexpr std::int64_t kFarRun = 128;
constexpr double kBufferBytes = 64.0 * 1024 * 1024;

class SymmetricFill {
    // The rows a buffer holds values for, [first, last).
    struct Span {
        std::int64_t first, last;
    };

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
        const double buffer_bytes = static_cast<double>(widest_) * req.count * sizeof(SIE_COMPLEX);
        batch_ = static_cast<std::int64_t>(
            std::clamp(kBufferBytes / (2.0 * buffer_bytes), 1.0, static_cast<double>(kBatchTriangles)));
        batch_ = std::max<std::int64_t>(1, std::min<std::int64_t>(batch_, count));
        if (workers_ > 1) {
            buffers_.assign(2 * static_cast<std::size_t>(batch_) * widest_ * req.count, SIE_COMPLEX{0.0, 0.0});
            spans_.resize(2 * static_cast<std::size_t>(batch_));
        }
        row_ranges_ = std::clamp<std::int64_t>(req.count / 16, 1, 4 * static_cast<std::int64_t>(workers_));
    }

    // One worker adds each pair straight into the lower triangle. More
    // take the basis triangles in batches: each triangle of batch k into a
    // buffer of its own (set k mod 2), then the batch's buffers added into
    // the lower triangle by ranges of rows, the buffers in the order of
    // their triangles. The items go out one at a time in the order C(0),
    // C(1), M(0), C(2), M(1), ...: the additions M(k) of a batch wait for
    // its triangles C(k) and, range by range, for M(k - 1); C(k + 2) waits
    // for M(k), which frees its buffers. An item waits only for items
    // handed out before it.
    void run() {
        // Zero the lower triangle; the pairs add into it.
        for_each_column([&](SIE_COMPLEX& e) { e = SIE_COMPLEX{0.0, 0.0}; });
        const auto groups = static_cast<std::int64_t>(functions_.groups.size());
        if (workers_ == 1) {
            Scratch s;
            for (std::int64_t b = 0; b < groups; ++b) basis_triangle(b, s, nullptr);
        } else {
            run_batches(groups);
        }
        // Z = -jk (A + Phi), the sums held as in core/wavenumber_scaling.h.
        const LScaling scaling = LScaling::for_wavenumber(req_.k);
        for_each_column([&](SIE_COMPLEX& e) { e = scaling.entry(req_.k, {e.re, e.im}); });
    }

  private:
    void run_batches(std::int64_t groups) {
        const std::int64_t batches = (groups + batch_ - 1) / batch_;
        auto batch_size = [&](std::int64_t k) { return std::min(batch_, groups - k * batch_); };
        struct Item {
            bool add;
            std::int64_t batch, index;
        };
        std::vector<Item> items;
        for (std::int64_t p = 0; p <= batches; ++p) {
            if (p < batches)
                for (std::int64_t t = 0; t < batch_size(p); ++t) items.push_back({false, p, t});
            if (p >= 1)
                for (std::int64_t r = 0; r < row_ranges_; ++r) items.push_back({true, p - 1, r});
        }
        std::vector<std::atomic<std::int64_t>> computed(batches), added(batches);
        for (std::int64_t k = 0; k < batches; ++k) computed[k].store(0), added[k].store(0);
        std::vector<std::atomic<std::int64_t>> merged(row_ranges_);  // batches added into each range
        for (auto& m : merged) m.store(0);
        std::atomic<std::size_t> next{0};
        on_each_worker(workers_, [&] {
            Scratch s;
            std::vector<InRow> in_rows;
            for (std::size_t i = next.fetch_add(1); i < items.size(); i = next.fetch_add(1)) {
                const Item& item = items[i];
                const std::int64_t first = item.batch * batch_;
                if (!item.add) {
                    if (item.batch >= 2) wait_for(added[item.batch - 2], row_ranges_);
                    span(item.batch, item.index) = {req_.count, 0};
                    basis_triangle(first + item.index, s, buffer(item.batch, item.index));
                    computed[item.batch].fetch_add(1, std::memory_order_release);
                    continue;
                }
                wait_for(computed[item.batch], batch_size(item.batch));
                wait_for(merged[item.index], item.batch);  // the range's rows of the batch before
                const std::int64_t r0 = req_.count * item.index / row_ranges_;
                const std::int64_t r1 = req_.count * (item.index + 1) / row_ranges_;
                add_rows(item.batch, batch_size(item.batch), r0, r1, in_rows);
                merged[item.index].store(item.batch + 1, std::memory_order_release);
                added[item.batch].fetch_add(1, std::memory_order_release);
            }
        });
    }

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

    // The buffer of triangle t of batch k: for each half j of its basis
    // triangle, count values, one per output slot r: the sum of the
    // triangle's pairs for the entry of slots (r, slot of half j).
    SIE_COMPLEX* buffer(std::int64_t k, std::int64_t t) {
        return buffers_.data() + (static_cast<std::size_t>(k % 2) * batch_ + t) * widest_ * req_.count;
    }
    Span& span(std::int64_t k, std::int64_t t) { return spans_[static_cast<std::size_t>(k % 2) * batch_ + t]; }

    GroupView view(std::int64_t g) const {
        const TriangleGroup& group = functions_.groups[g];
        return {group, &local_[group.first]};
    }

    // Clears the local block of a pair (test triangle a, basis triangle b).
    BlockOutput local_block(Scratch& s) const {
        s.pair.assign(static_cast<std::size_t>(widest_) * widest_, SIE_COMPLEX{0.0, 0.0});
        return BlockOutput{s.pair.data(), widest_};
    }

    // Adds the local block of (a, b) to b's buffer: entry (slot of half i
    // on a, half j on b) times `scale`, or times `diagonal` where both
    // halves are of one function (an entry of the diagonal sums both orders
    // of each of its own pairs).
    void flush(const Scratch& s, std::int64_t a, std::int64_t b, double scale, double diagonal,
               SIE_COMPLEX* out) {
        const TriangleGroup& ga = functions_.groups[a];
        const TriangleGroup& gb = functions_.groups[b];
        if (!out) {  // one worker: straight into the lower triangle at (max, min)
            for (std::int32_t j = 0; j < gb.count; ++j)
                for (std::int32_t i = 0; i < ga.count; ++i) {
                    const SIE_COMPLEX& v = s.pair[i + static_cast<std::size_t>(j) * widest_];
                    const std::int32_t r = functions_.halves[ga.first + i].slot;
                    const std::int32_t c = functions_.halves[gb.first + j].slot;
                    SIE_COMPLEX& e = req_.z[std::max(r, c) + static_cast<std::int64_t>(std::min(r, c)) * req_.ld];
                    const double w = r == c ? diagonal : scale;
                    e.re += w * v.re;
                    e.im += w * v.im;
                }
            return;
        }
        Span& span = spans_[static_cast<std::size_t>((out - buffers_.data()) / (widest_ * req_.count))];
        for (std::int32_t i = 0; i < ga.count; ++i) {
            const std::int64_t r = functions_.halves[ga.first + i].slot;
            span.first = std::min(span.first, r);
            span.last = std::max(span.last, r + 1);
        }
        for (std::int32_t j = 0; j < gb.count; ++j) {
            const std::int32_t c = functions_.halves[gb.first + j].slot;
            SIE_COMPLEX* column = out + static_cast<std::size_t>(j) * req_.count;
            for (std::int32_t i = 0; i < ga.count; ++i) {
                const SIE_COMPLEX& v = s.pair[i + static_cast<std::size_t>(j) * widest_];
                const std::int32_t r = functions_.halves[ga.first + i].slot;
                const double w = r == c ? diagonal : scale;
                column[r].re += w * v.re;
                column[r].im += w * v.im;
            }
        }
    }

    // A buffer's half whose slot c lies in a range of rows: its values for
    // the rows [first, last) of (c, r), r < c.
    struct InRow {
        SIE_COMPLEX* column;
        std::int64_t c, first, last;
    };

    // Adds the rows [r0, r1) of the lower triangle that the buffers of
    // batch k hold, and clears what it read: the value for (r, c), c the
    // slot of half j of triangle t, goes to (max, min). First the parts in
    // the columns c (r >= c), then those in the rows c of the range
    // (r < c), column by column; each entry takes its values in the order
    // of the triangles and their halves, whatever the ranges.
    void add_rows(std::int64_t k, std::int64_t triangles, std::int64_t r0, std::int64_t r1,
                  std::vector<InRow>& in_rows) {
        in_rows.clear();
        for (std::int64_t t = 0; t < triangles; ++t) {
            const TriangleGroup& gb = functions_.groups[k * batch_ + t];
            const Span held = span(k, t);
            for (std::int32_t j = 0; j < gb.count; ++j) {
                const std::int64_t c = functions_.halves[gb.first + j].slot;
                SIE_COMPLEX* column = buffer(k, t) + static_cast<std::size_t>(j) * req_.count;
                SIE_COMPLEX* z = req_.z + c * req_.ld;
                for (std::int64_t r = std::max({c, r0, held.first}); r < std::min(r1, held.last); ++r) {
                    z[r].re += column[r].re;
                    z[r].im += column[r].im;
                    column[r] = SIE_COMPLEX{0.0, 0.0};
                }
                if (c >= r0 && c < r1 && held.first < std::min(c, held.last))
                    in_rows.push_back({column, c, held.first, std::min(c, held.last)});
            }
        }
        if (in_rows.empty()) return;
        std::int64_t first = req_.count, last = 0;
        for (const InRow& row : in_rows) first = std::min(first, row.first), last = std::max(last, row.last);
        for (std::int64_t r = first; r < last; ++r) {
            SIE_COMPLEX* z = req_.z + r * req_.ld;
            for (const auto& [column, c, from, to] : in_rows) {
                if (r < from || r >= to) continue;
                z[c].re += column[r].re;
                z[c].im += column[r].im;
                column[r] = SIE_COMPLEX{0.0, 0.0};
            }
        }
    }

    // Basis triangle b: the far pairs with every testing triangle a > b,
    // once for both orders; the near pairs with every testing triangle, at
    // half weight (the reverse order comes with basis triangle a).
    void basis_triangle(std::int64_t b, Scratch& s, SIE_COMPLEX* out) {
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
            // The test triangles in runs, so that a run's points and sums
            // stay in cache through the sweeps of all source points.
            std::size_t next_near = 0;
            for (std::int64_t a0 = b + 1; a0 < count; a0 += kFarRun) {
                const std::int64_t a1 = std::min(count, a0 + kFarRun);
                sweep_sources(PairKernel::Green, req_, bg, req_.rule.count_far_source, far_points_, a0 * na, a1 * na,
                              s.far_sums);
                for (std::int64_t a = a0; a < a1; ++a) {
                    while (next_near < s.near_groups.size() && s.near_groups[next_near] < a) ++next_near;
                    if (next_near < s.near_groups.size() && s.near_groups[next_near] == a) continue;
                    const BlockOutput block = local_block(s);
                    add_l_pair_from_sums(req_.k, far_points_, s.far_sums, {a * na, na}, view(a), n, block);
                    flush(s, a, b, 1.0, 2.0, out);  // stands for both orders
                }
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
            const BlockOutput block = local_block(s);
            add_l_pair_from_sums(req_.k, s.near_points, s.near_sums, {static_cast<std::int64_t>(u) * nb, nb}, m, n,
                                 block);
            add_l_static_part(req_.rule, req_.k, m, n, block);
            flush(s, a, b, 0.5, 1.0, out);
        }
    }

    const RwgSymmetricRequest& req_;
    FunctionGroups functions_;
    std::vector<GroupedHalf> local_;
    PointSet far_points_, near_points_;
    std::int32_t widest_ = 1;
    int workers_ = 1;
    std::int64_t batch_ = 1, row_ranges_ = 1;
    std::vector<SIE_COMPLEX> buffers_;
    std::vector<Span> spans_;
};

}  // namespace

void fill_rwg_symmetric_l_block(const RwgSymmetricRequest& req) {
    if (req.count <= 0) return;
    SymmetricFill fill(req);
    fill.run();
}

}  // namespace sie
