#include "solver/scatter/scattering_operator.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "solver/scatter/dual_testing.h"

namespace sie::solver {
namespace {

using RwgEntry = void (*)(const MESH_DATA*, const QUAD_RULE*, const double*, const int32_t*, const double*,
                          const RWG_RECORD*, const RWG_RECORD*, SIE_COMPLEX*);
using RwgBlock = void (*)(const MESH_DATA*, const QUAD_RULE*, const double*, const int32_t*, const double*,
                          const RWG_RECORD*, const int32_t*, const int32_t*, const int32_t*, const int32_t*,
                          SIE_COMPLEX*, const int64_t*, const int32_t*);

// One library entry between testing function m and basis function n.
cplx entry(RwgEntry op, const host::MeshRecords& rec, const QUAD_RULE& rule, double near_distance, int32_t region,
           double k, int m, int n) {
    SIE_COMPLEX z{0.0, 0.0};
    op(&rec.mesh(), &rule, &near_distance, &region, &k, &rec.rwg()[m], &rec.rwg()[n], &z);
    return {z.re, z.im};
}

// True for the formulations with MFIE rows (tested with the dual functions).
bool magnetic_rows(Formulation f) { return f == Formulation::mfie || f == Formulation::cfie; }

// The RWG functions behind a list of unknowns: unknown u is function u,
// or for the PMCHWT function u mod n with part u / n (0: j, 1: m).
// `functions` are those met, increasing; unknown i is function
// functions[slot[i]]; at_slot[s] lists the unknowns of functions[s].
struct FunctionsOf {
    std::vector<int> functions, slot, part;
    std::vector<std::vector<int>> at_slot;
};

FunctionsOf functions_of(const std::vector<int>& unknowns, int n, bool pmchwt) {
    FunctionsOf f;
    std::vector<int> function_of(unknowns.size());
    for (std::size_t i = 0; i < unknowns.size(); ++i) function_of[i] = pmchwt ? unknowns[i] % n : unknowns[i];
    f.functions = function_of;
    std::sort(f.functions.begin(), f.functions.end());
    f.functions.erase(std::unique(f.functions.begin(), f.functions.end()), f.functions.end());
    f.at_slot.resize(f.functions.size());
    for (std::size_t i = 0; i < unknowns.size(); ++i) {
        const int s = static_cast<int>(std::lower_bound(f.functions.begin(), f.functions.end(), function_of[i]) -
                                       f.functions.begin());
        f.slot.push_back(s);
        f.part.push_back(pmchwt && unknowns[i] >= n ? 1 : 0);
        f.at_slot[s].push_back(static_cast<int>(i));
    }
    return f;
}

// The dual functions of the MFIE rows: the case's, or built on the first
// fill that needs them and kept for every later fill of the operator.
struct DualFunctions {
    std::once_flag made;
    std::shared_ptr<const DualTesting> dual;
};

// Runs row(s) for s = 0..count-1 on `threads` OpenMP threads (dynamic
// schedule, one row at a time); the first thread reports the rows done.
void for_each_row(int count, int threads, const std::function<void(int)>& row, const FillProgress& done) {
    std::atomic<long> finished{0};
    if (done) done(0, count);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int s = 0; s < count; ++s) {
        row(s);
        const long now = finished.fetch_add(1, std::memory_order_relaxed) + 1;
        if (done && omp_get_thread_num() == 0) done(now, count);
    }
    if (done) done(count, count);
}

class ScatteringFill {
  public:
    ScatteringFill(const host::MeshRecords& rec, const QUAD_RULE& rule, const Equations& eq, const Media& media,
                   const OperatorSettings& settings, std::shared_ptr<const DualTesting> dual)
        : rec_(rec), rule_(rule), eq_(eq), media_(media), settings_(settings),
          dual_(std::make_shared<DualFunctions>()) {
        dual_->dual = std::move(dual);
    }

    void operator()(const std::vector<int>& rows, const std::vector<int>& cols, cplx* a, long ld, int threads,
                    const FillProgress& done) const {
        if (rows.empty() || cols.empty()) return;
        const bool pmchwt = eq_.formulation == Formulation::pmchwt;
        const int n = rec_.unknowns();
        const FunctionsOf tests = functions_of(rows, n, pmchwt), bases = functions_of(cols, n, pmchwt);
        // A fill that reports its progress goes in panels of kBlockRows rows
        // and adds the CFIE's MFIE share in place; one that does not (a
        // distributed share) makes one call per operator and forms the
        // MFIE share apart, alpha L - (1 - alpha) R. The entries agree to
        // rounding.
        const bool reporting = static_cast<bool>(done);
        const bool apart = !reporting && eq_.formulation == Formulation::cfie;
        const double weight = eq_.formulation == Formulation::cfie && !apart ? eq_.alpha : 1.0;
        if (eq_.formulation == Formulation::mfie) {  // only the MFIE rows, added below
            for (std::size_t j = 0; j < cols.size(); ++j) std::fill_n(a + j * ld, rows.size(), cplx(0.0));
            if (done) done(0, static_cast<long>(tests.functions.size()));
        } else if (settings_.assembly == Assembly::block) {
            fill_by_blocks(tests, bases, a, ld, threads, weight, reporting ? kBlockRows : tests.functions.size(),
                           magnetic_rows(eq_.formulation) ? FillProgress{} : done);
        } else {
            fill_by_entries(tests, bases, a, ld, threads, weight,
                            magnetic_rows(eq_.formulation) ? FillProgress{} : done);
        }
        if (apart) {
            std::vector<cplx> r(rows.size() * cols.size(), cplx(0.0));
            const long r_ld = static_cast<long>(rows.size());
            add_magnetic_rows(tests, bases, r.data(), r_ld, threads, 1.0, {});
            for (std::size_t j = 0; j < cols.size(); ++j)
                for (std::size_t i = 0; i < rows.size(); ++i) {
                    cplx& e = a[i + j * ld];
                    e = eq_.alpha * e + (1.0 - eq_.alpha) * -r[i + j * r_ld];
                }
        } else if (magnetic_rows(eq_.formulation)) {
            const double alpha = eq_.formulation == Formulation::cfie ? eq_.alpha : 0.0;
            add_magnetic_rows(tests, bases, a, ld, threads, -(1.0 - alpha), done);
        }
    }

  private:
    // L (and K) in panels of `panel_rows` testing functions against every
    // basis function of the block, one library call per panel and operator;
    // the EFIE's and CFIE's L entries times `weight`.
    void fill_by_blocks(const FunctionsOf& tests, const FunctionsOf& bases, cplx* a, long ld, int threads,
                        double weight, std::size_t panel_rows, const FillProgress& done) const {
        const int t = static_cast<int>(tests.functions.size()), b = static_cast<int>(bases.functions.size());
        const double near = settings_.near_distance, k1 = media_.k1, k2 = media_.k2();
        const int32_t threads32 = threads;
        std::vector<int32_t> basis(b);
        for (int c = 0; c < b; ++c) basis[c] = bases.functions[c] + 1;
        // One operator on testing functions [first, first + rows) into z.
        auto block = [&](RwgBlock op, int32_t region, double k, int first, int rows, cplx* z, int64_t z_ld) {
            std::vector<int32_t> test(rows);
            for (int i = 0; i < rows; ++i) test[i] = tests.functions[first + i] + 1;
            const int32_t test_count = rows, basis_count = b;
            op(&rec_.mesh(), &rule_, &near, &region, &k, rec_.rwg().data(), &test_count, test.data(), &basis_count,
               basis.data(), reinterpret_cast<SIE_COMPLEX*>(z), &z_ld, &threads32);
        };
        const bool pmchwt = eq_.formulation == Formulation::pmchwt;
        const int step = static_cast<int>(std::max<std::size_t>(1, panel_rows));
        const std::size_t panel_size = pmchwt ? static_cast<std::size_t>(std::min(step, t)) * b : 0;
        std::vector<cplx> p1(panel_size), p2(panel_size), p3(panel_size), p4(panel_size);
        if (done) done(0, t);
        for (int first = 0; first < t; first += step) {
            const int rows = std::min(step, t - first);
            if (!pmchwt) {  // EFIE or CFIE: the unknowns are the functions
                cplx* panel_start = a + first;
                block(SIE_BLOCK_ZMN_RWG_L_RWG, 1, k1, first, rows, panel_start, ld);
                if (weight != 1.0)
                    for (int c = 0; c < b; ++c)
                        for (int i = 0; i < rows; ++i) panel_start[i + static_cast<std::size_t>(c) * ld] *= weight;
            } else {
                const double eta_r = std::sqrt(media_.mu_r / media_.eps_r);
                block(SIE_BLOCK_ZMN_RWG_L_RWG, 1, k1, first, rows, p1.data(), rows);
                block(SIE_BLOCK_ZMN_RWG_L_RWG, 2, k2, first, rows, p2.data(), rows);
                block(SIE_BLOCK_ZMN_RWG_K_RWG, 1, k1, first, rows, p3.data(), rows);
                block(SIE_BLOCK_ZMN_RWG_K_RWG, 2, k2, first, rows, p4.data(), rows);
                auto panel = [&](const std::vector<cplx>& p, int i, int c) {
                    return p[i + static_cast<std::size_t>(c) * rows];
                };
                for (int c = 0; c < b; ++c)
                    for (int i = 0; i < rows; ++i) {
                        const cplx l1 = panel(p1, i, c), l2 = panel(p2, i, c);
                        const cplx kk = panel(p3, i, c) + panel(p4, i, c);
                        place(tests, bases, first + i, c, {l1 + eta_r * l2, -kk, kk, l1 + l2 / eta_r}, a, ld);
                    }
            }
            if (done) done(first + rows, t);
        }
    }

    // The same entries one library call at a time, testing functions over
    // OpenMP threads.
    void fill_by_entries(const FunctionsOf& tests, const FunctionsOf& bases, cplx* a, long ld, int threads,
                         double weight, const FillProgress& done) const {
        const double near = settings_.near_distance, k1 = media_.k1, k2 = media_.k2();
        const int b = static_cast<int>(bases.functions.size());
        std::function<void(int)> row;
        if (eq_.formulation != Formulation::pmchwt) {
            row = [&, weight](int s) {
                const int m = tests.functions[s];
                for (int c = 0; c < b; ++c) {
                    const cplx l = entry(COMPUTE_ZMN_RWG_L_RWG, rec_, rule_, near, 1, k1, m, bases.functions[c]);
                    a[s + static_cast<std::size_t>(c) * ld] = weight == 1.0 ? l : weight * l;
                }
            };
        } else {
            const double eta_r = std::sqrt(media_.mu_r / media_.eps_r);
            row = [&, eta_r](int s) {
                const int m = tests.functions[s];
                for (int c = 0; c < b; ++c) {
                    const int g = bases.functions[c];
                    const cplx l1 = entry(COMPUTE_ZMN_RWG_L_RWG, rec_, rule_, near, 1, k1, m, g);
                    const cplx l2 = entry(COMPUTE_ZMN_RWG_L_RWG, rec_, rule_, near, 2, k2, m, g);
                    const cplx kk = entry(COMPUTE_ZMN_RWG_K_RWG, rec_, rule_, near, 1, k1, m, g) +
                                    entry(COMPUTE_ZMN_RWG_K_RWG, rec_, rule_, near, 2, k2, m, g);
                    place(tests, bases, s, c, {l1 + eta_r * l2, -kk, kk, l1 + l2 / eta_r}, a, ld);
                }
            };
        }
        for_each_row(static_cast<int>(tests.functions.size()), threads, row, done);
    }

    // Writes the four PMCHWT quadrants (jj, jm, mj, mm) between testing
    // slot s and basis slot c to every unknown of the block they serve.
    static void place(const FunctionsOf& tests, const FunctionsOf& bases, int s, int c, const cplx (&quadrant)[4],
                      cplx* a, long ld) {
        for (int i : tests.at_slot[s])
            for (int j : bases.at_slot[c])
                a[i + static_cast<std::size_t>(j) * ld] = quadrant[2 * tests.part[i] + bases.part[j]];
    }

    // Adds scale R, the MFIE rows tested with the dual functions, over the
    // whole block at once.
    void add_magnetic_rows(const FunctionsOf& tests, const FunctionsOf& bases, cplx* a, long ld, int threads,
                           double scale, const FillProgress& done) const {
        std::call_once(dual_->made, [&] {
            if (!dual_->dual)
                dual_->dual =
                    std::make_shared<const DualTesting>(rec_, rule_, settings_.near_distance, settings_.threads);
        });
        const long t = static_cast<long>(tests.functions.size());
        dual_->dual->add_mfie_block(rule_, settings_.near_distance, media_.k1, tests.functions, bases.functions,
                                    scale, a, ld, threads, settings_.assembly == Assembly::entry,
                                    done ? std::function<void(double)>([&](double fraction) {
                                        done(static_cast<long>(fraction * t), t);
                                    })
                                         : std::function<void(double)>{});
    }

    const host::MeshRecords& rec_;
    const QUAD_RULE& rule_;
    Equations eq_;
    Media media_;
    OperatorSettings settings_;
    std::shared_ptr<DualFunctions> dual_;
};

}  // namespace

BlockOperator scattering_operator(const host::MeshRecords& records, const QUAD_RULE& rule, const Equations& equations,
                                  const Media& media, const OperatorSettings& settings,
                                  std::shared_ptr<const DualTesting> dual) {
    BlockOperator op;
    op.size = system_size(records, equations.formulation);
    const auto fill = std::make_shared<ScatteringFill>(records, rule, equations, media, settings, std::move(dual));
    op.fill_reporting = [fill](const std::vector<int>& rows, const std::vector<int>& cols, cplx* a, long ld,
                               int threads, const FillProgress& done) { (*fill)(rows, cols, a, ld, threads, done); };
    op.fill = [fill](const std::vector<int>& rows, const std::vector<int>& cols, cplx* a, long ld, int threads) {
        (*fill)(rows, cols, a, ld, threads, {});
    };
    // The block routines share a call's threads out by basis triangle; the
    // MFIE rows' dual functions (CFIE, MFIE) fill faster in tasks of one
    // thread each.
    op.fill_shares_threads = settings.assembly == Assembly::block && !magnetic_rows(equations.formulation);
    // The Galerkin EFIE equals its transpose. The PMCHWT does not: its
    // coupling blocks are -K and +K, so it is antisymmetric there.
    op.symmetric = equations.formulation == Formulation::efie;
    if (equations.formulation == Formulation::efie && settings.assembly == Assembly::block) {
        // The EFIE's L entries as an exactly symmetric block: each far
        // triangle pair once for both orders, each near pair in both
        // orders averaged (SIE_BLOCK_ZMN_RWG_L_RWG_SYM).
        const double near = settings.near_distance, k = media.k1;
        op.fill_lower = [&records, &rule, near, k](const std::vector<int>& unknowns, cplx* a, long ld, int threads) {
            std::vector<int32_t> functions(unknowns.begin(), unknowns.end());
            for (int32_t& f : functions) ++f;
            const int32_t region = 1, count = static_cast<int32_t>(functions.size()), threads32 = threads;
            const int64_t ld64 = ld;
            SIE_BLOCK_ZMN_RWG_L_RWG_SYM(&records.mesh(), &rule, &near, &region, &k, records.rwg().data(), &count,
                                        functions.data(), reinterpret_cast<SIE_COMPLEX*>(a), &ld64, &threads32);
        };
    }
    op.label = "fill";
    op.entries = "rows are testing functions, columns basis functions";
    // Where each unknown sits: the midpoint of its function's edge (j_n and
    // m_n at one place), for fills and backends that cluster them in space.
    const int functions = records.unknowns();
    op.positions.resize(op.size);
    for (int u = 0; u < op.size; ++u) {
        const host::MeshEdge& e = records.edges()[records.rwg_edge()[u % functions]];
        const auto& p = records.plain().nodes[e.nodes[0]];
        const auto& q = records.plain().nodes[e.nodes[1]];
        for (int d = 0; d < 3; ++d) op.positions[u][d] = 0.5 * (p[d] + q[d]);
    }
    if (equations.formulation == Formulation::pmchwt) {
        const int n = records.unknowns();
        op.grouped_order.resize(op.size);
        for (int u = 0; u < op.size; ++u) op.grouped_order[u] = u < n ? 2 * u : 2 * (u - n) + 1;
    }
    return op;
}

}  // namespace sie::solver
