/*
 * Hands a BlockOperator to hmat-oss and keeps the factorised result behind the FactoredSystem
 * interface. The constructor of HmatOssSystem does all the heavy work in a fixed order: cluster
 * tree, empty matrix, assembly, then the LU in the same matrix. While assembling, the library
 * calls prepare to describe a block, compute to fill parts of it, and release_block to free the
 * description. Sizes and times are read between the phases, since the LU replaces the assembled
 * matrix. Afterwards solve needs only the factors and works in the caller's vector.
 */
#include "solver/linalg/hmatrix/hmat_oss.h"

#include <hmat/hmat.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "solver/linalg/dense_lu.h"

namespace sie::solver {
namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// One block as hmat-oss asks for it: its rows and columns in our numbering.
struct Block {
    // Not owned; the operator must live until the assembly is over.
    const BlockOperator* op;
    // Copied slices of the renumbering: position i of the block in hmat-oss's order is our unknown
    // rows[i].
    std::vector<int> rows, cols;
};

// Frees the Block that prepare allocated; hmat-oss holds it only as an untyped pointer, so the
// cast must match the type created there.
void release_block(void* data) { delete static_cast<Block*>(data); }

// hmat-oss's prepare callback: the block's unknowns from its renumbering.
void prepare(int row_start, int row_count, int col_start, int col_count, int* row_hmat2client, int*,
             int* col_hmat2client, int*, void* context, hmat_block_info_t* info) {
    info->block_type = hmat_block_full;
    auto* b = new Block{static_cast<const BlockOperator*>(context), {}, {}};
    // The starts are offsets into the whole renumbering: row_start 64 with row_count 32 copies its
    // entries 64 to 95.
    b->rows.assign(row_hmat2client + row_start, row_hmat2client + row_start + row_count);
    b->cols.assign(col_hmat2client + col_start, col_hmat2client + col_start + col_count);
    info->user_data = b;
    info->release_user_data = release_block;
    info->is_guaranteed_null_row = nullptr;
    info->is_guaranteed_null_col = nullptr;
}

// hmat-oss's compute callback: a sub-block (whole block, one row or one
// column), filled in sorted order and scattered to hmat-oss's order.
void compute(void* data, int row_start, int row_count, int col_start, int col_count, void* out) {
    // Here row_start and col_start count from the start of the block, not of the matrix, which is
    // why they index b.rows and b.cols directly.
    const Block& b = *static_cast<Block*>(data);
    std::vector<int> ri(row_count), ci(col_count);
    std::iota(ri.begin(), ri.end(), 0);
    std::iota(ci.begin(), ci.end(), 0);
    // ri becomes the sorting permutation: for unknowns 7, 3, 5 it is 1, 2, 0, and rows below reads
    // 3, 5, 7.
    std::sort(ri.begin(), ri.end(), [&](int x, int y) { return b.rows[row_start + x] < b.rows[row_start + y]; });
    std::sort(ci.begin(), ci.end(), [&](int x, int y) { return b.cols[col_start + x] < b.cols[col_start + y]; });
    std::vector<int> rows(row_count), cols(col_count);
    for (int i = 0; i < row_count; ++i) rows[i] = b.rows[row_start + ri[i]];
    for (int j = 0; j < col_count; ++j) cols[j] = b.cols[col_start + ci[j]];
    std::vector<cplx> sorted(static_cast<std::size_t>(row_count) * col_count);
    b.op->fill(rows, cols, sorted.data(), row_count, 1);
    auto* z = static_cast<cplx*>(out);
    // Undoes the sorting: sorted row i belongs in row ri[i] of the output. In the example above,
    // the values of unknown 3 (sorted row 0) go to row 1. Both arrays are column-major with
    // row_count values a column.
    for (int j = 0; j < col_count; ++j)
        for (int i = 0; i < row_count; ++i)
            z[ri[i] + static_cast<std::size_t>(ci[j]) * row_count] = sorted[i + static_cast<std::size_t>(j) * row_count];
}

class HmatOssSystem : public FactoredSystem {
  public:
    HmatOssSystem(const BlockOperator& op, const HmatOssSettings& s, HmatOssReport& report) : n_(op.size) {
        hmat_init_default_interface(&hi_, HMAT_DOUBLE_COMPLEX);
        hmat_settings_t st;
        // The parameters belong to the library, not to one matrix, so they are read first and only
        // the leaf size is changed.
        hmat_get_parameters(&st);
        st.maxLeafSize = s.leaf_size;
        hmat_set_parameters(&st);
        std::vector<double> xyz(3 * static_cast<std::size_t>(n_));
        for (int u = 0; u < n_; ++u)
            for (int d = 0; d < 3; ++d) xyz[3 * u + d] = op.positions[u][d];
        hmat_clustering_algorithm_t* median = hmat_create_clustering_median();
        // Wraps the median clustering and refers to it, so the wrapper is deleted before the one
        // it wraps.
        hmat_clustering_algorithm_t* clustering = hmat_create_clustering_max_dof(median, s.leaf_size);
        tree_ = hmat_create_cluster_tree(xyz.data(), 3, n_, clustering);
        hmat_delete_clustering(clustering);
        hmat_delete_clustering(median);
        hmat_admissibility_t* admissibility = hmat_create_admissibility_standard(s.eta);
        // The same tree serves rows and columns, so both sides share one renumbering.
        matrix_ = hi_.create_empty_hmatrix_admissibility(tree_, tree_, 0, admissibility);
        hmat_delete_admissibility(admissibility);
        hi_.set_low_rank_epsilon(matrix_, s.tolerance);
        hmat_assemble_context_t ctx;
        hmat_assemble_context_init(&ctx);
        compression_ = hmat_create_compression_aca_plus(s.tolerance);
        ctx.compression = compression_;
        ctx.prepare = prepare;
        ctx.block_compute = compute;
        // The cast only fits the library's untyped pointer; prepare turns it back into a const
        // operator.
        ctx.user_context = const_cast<BlockOperator*>(&op);
        ctx.lower_symmetric = 0;
        // Assembly and LU are separate calls so that each can be timed and the compressed size
        // read in between.
        ctx.factorization = hmat_factorization_none;
        ctx.progress = s.progress ? hmat_default_progress() : nullptr;
        set_blas_threads(s.threads);
        auto t = Clock::now();
        if (hi_.assemble_generic(matrix_, &ctx) != 0) throw std::runtime_error("hmat-oss: assembly failed");
        report.assembly_seconds = seconds_since(t);
        hmat_info_t info;
        hi_.get_info(matrix_, &info);
        // compressed_size counts values, and a double complex takes 16 bytes: a million values are
        // 16 MB.
        report.assembled_bytes = 16.0 * static_cast<double>(info.compressed_size);
        report.largest_rank = info.largest_rk_mem_rank;
        hmat_factorization_context_t f;
        hmat_factorization_context_init(&f);
        f.factorization = hmat_factorization_lu;
        f.progress = s.progress ? hmat_default_progress() : nullptr;
        t = Clock::now();
        if (hi_.factorize_generic(matrix_, &f) != 0) throw std::runtime_error("hmat-oss: H-LU failed");
        report.factor_seconds = seconds_since(t);
        // Asked again because matrix_ now holds the factors, whose ranks and so sizes differ from
        // those of the assembled blocks.
        hi_.get_info(matrix_, &info);
        report.factored_bytes = 16.0 * static_cast<double>(info.compressed_size);
    }
    ~HmatOssSystem() override {
        // The matrix goes first, as it was built on the cluster tree.
        hi_.destroy(matrix_);
        hmat_delete_cluster_tree(tree_);
        hmat_delete_compression(compression_);
    }
    // b holds nrhs columns of n_ values in our own numbering and is overwritten with the
    // solutions.
    void solve(std::vector<cplx>& b, int nrhs) const override {
        if (b.size() != static_cast<std::size_t>(n_) * nrhs) throw std::invalid_argument("solve: wrong size");
        if (hi_.solve_systems(matrix_, b.data(), nrhs) != 0) throw std::runtime_error("hmat-oss: solve failed");
    }

  private:
    int n_;
    hmat_interface_t hi_;
    hmat_cluster_tree_t* tree_ = nullptr;
    // Holds A after assembly and its LU factors once the constructor returns, so it can no longer
    // give products with A.
    hmat_matrix_t* matrix_ = nullptr;
    hmat_compression_algorithm_t* compression_ = nullptr;
};

}  // namespace

// H-matrix assembly by ACA+ and H-LU (Bebendorf & Grzhibovskis 2006;
// Grasedyck & Hackbusch 2003), by hmat-oss.
std::unique_ptr<FactoredSystem> factorise_hmat_oss(const BlockOperator& op, const HmatOssSettings& settings,
                                                   HmatOssReport& report) {
    // Checked before construction, because the constructor reads three coordinates for every one
    // of the op.size unknowns.
    if (static_cast<int>(op.positions.size()) != op.size)
        throw std::invalid_argument("hmat-oss: the system gives no positions of its unknowns");
    return std::make_unique<HmatOssSystem>(op, settings, report);
}

}  // namespace sie::solver
