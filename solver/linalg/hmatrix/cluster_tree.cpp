/*
 * Orders points into a binary tree of clusters with tight bounding boxes, then pairs that tree
 * with itself to tile a matrix with low-rank and dense blocks. The constructor permutes one index
 * array in place, so a cluster is just a range of it and its children split that range. The block
 * search afterwards only reads the finished tree, using box sizes and distances.
 */
#include "solver/linalg/hmatrix/cluster_tree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace sie::solver::hmatrix {

double Cluster::diameter() const {
    return std::hypot(high[0] - low[0], high[1] - low[1], high[2] - low[2]);
}

// Geometric bisection at the median (Hackbusch 1999; Grasedyck & Hackbusch
// 2003): balanced, so that the depth is log2(N / leaf_size).
ClusterTree::ClusterTree(const std::vector<Point>& positions, int leaf_size) {
    order_.resize(positions.size());
    std::iota(order_.begin(), order_.end(), 0);
    clusters_.reserve(4 * positions.size() / std::max(1, leaf_size) + 4);
    clusters_.push_back(Cluster{0, static_cast<int>(positions.size())});
    split(0, positions, std::max(1, leaf_size));
}

void ClusterTree::split(int c, const std::vector<Point>& positions, int leaf_size) {
    Cluster& cl = clusters_[c];
    Point low{}, high{};
    low.fill(std::numeric_limits<double>::infinity());
    high.fill(-std::numeric_limits<double>::infinity());
    for (int i = cl.begin; i < cl.end; ++i)
        for (int d = 0; d < 3; ++d) {
            low[d] = std::min(low[d], positions[order_[i]][d]);
            high[d] = std::max(high[d], positions[order_[i]][d]);
        }
    cl.low = low, cl.high = high;
    depth_ = std::max(depth_, cl.level);
    if (cl.size() <= leaf_size) return;
    int axis = 0;
    for (int d = 1; d < 3; ++d)
        if (high[d] - low[d] > high[axis] - low[axis]) axis = d;
    // Copied out now because the push_back calls below may reallocate clusters_ and leave cl
    // dangling. Size 9 from begin 0 gives middle 4, so children of 4 and 5; a split cluster has at
    // least two unknowns, so neither child is empty, even when all positions coincide.
    const int begin = cl.begin, end = cl.end, middle = begin + cl.size() / 2, level = cl.level;
    std::nth_element(order_.begin() + begin, order_.begin() + middle, order_.begin() + end,
                     [&](int a, int b) { return positions[a][axis] < positions[b][axis]; });
    const int first = static_cast<int>(clusters_.size());
    clusters_.push_back(Cluster{begin, middle});
    clusters_.push_back(Cluster{middle, end});
    clusters_[first].level = clusters_[first + 1].level = level + 1;
    clusters_[c].child[0] = first, clusters_[c].child[1] = first + 1;  // (cl may have moved)
    split(first, positions, leaf_size);
    split(first + 1, positions, leaf_size);
}

std::vector<int> ClusterTree::indices(int c) const {
    std::vector<int> v(order_.begin() + clusters_[c].begin, order_.begin() + clusters_[c].end);
    std::sort(v.begin(), v.end());
    return v;
}

double box_distance(const Cluster& a, const Cluster& b) {
    double d2 = 0.0;
    for (int d = 0; d < 3; ++d) {
        const double gap = std::max({0.0, a.low[d] - b.high[d], b.low[d] - a.high[d]});
        d2 += gap * gap;
    }
    return std::sqrt(d2);
}

// With eta 2, diameters 1 and 3 and distance 0.5, the test is 1 <= 1 and passes. The positive
// distance keeps out coincident single points, where 0 <= 0 would hold.
bool admissible(const Cluster& s, const Cluster& t, double eta) {
    const double dist = box_distance(s, t);
    return dist > 0.0 && std::min(s.diameter(), t.diameter()) <= eta * dist;
}

// The block cluster tree's leaves (Hackbusch 1999, Grasedyck & Hackbusch
// 2003), found depth first.
std::vector<BlockLeaf> block_leaves(const ClusterTree& tree, double eta) {
    std::vector<BlockLeaf> leaves;
    std::vector<std::pair<int, int>> stack{{0, 0}};
    while (!stack.empty()) {
        const auto [s, t] = stack.back();
        stack.pop_back();
        const Cluster &cs = tree[s], &ct = tree[t];
        if (admissible(cs, ct, eta)) {
            leaves.push_back({s, t, true});
        } else if (cs.leaf() || ct.leaf()) {
            // Both clusters of a pair are on the same level, where sizes differ by at most one, so
            // a dense leaf stays near leaf_size in both directions.
            leaves.push_back({s, t, false});
        } else {
            // The four child pairs cover the parent block exactly once, so the leaves tile the
            // matrix without overlap.
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j) stack.push_back({cs.child[i], ct.child[j]});
        }
    }
    return leaves;
}

}  // namespace sie::solver::hmatrix
