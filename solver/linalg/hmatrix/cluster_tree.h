// The cluster tree over the unknowns' positions and the block cluster tree
// of a matrix on it (Hackbusch 1999; Börm, Grasedyck & Hackbusch 2003).
#pragma once

#include <array>
#include <vector>

namespace sie::solver::hmatrix {

using Point = std::array<double, 3>;

struct Cluster {
    int begin = 0, end = 0;       // range of ClusterTree::order
    int child[2] = {-1, -1};
    int level = 0;
    Point low{}, high{};          // bounding box of the positions
    bool leaf() const { return child[0] < 0; }
    int size() const { return end - begin; }
    double diameter() const;
};

// Clusters by recursive bisection of the bounding box along its longest
// side at the median position, until at most leaf_size unknowns remain.
// `indices(c)` lists a cluster's unknowns in increasing order (what the
// block fill needs).
class ClusterTree {
  public:
    ClusterTree(const std::vector<Point>& positions, int leaf_size);
    const std::vector<Cluster>& clusters() const { return clusters_; }
    const Cluster& operator[](int c) const { return clusters_[c]; }
    // Unknowns of cluster c, sorted.
    std::vector<int> indices(int c) const;
    int depth() const { return depth_; }

  private:
    void split(int c, const std::vector<Point>& positions, int leaf_size);
    std::vector<Cluster> clusters_;
    std::vector<int> order_;  // unknowns, each cluster a contiguous range
    int depth_ = 0;
};

// Distance between the boxes of two clusters (0 when they overlap).
double box_distance(const Cluster& a, const Cluster& b);

// Standard admissibility: min(diam s, diam t) <= eta dist(s, t), with a
// positive distance.
bool admissible(const Cluster& s, const Cluster& t, double eta);

struct BlockLeaf {
    int row = 0, col = 0;  // clusters
    bool low_rank = false;
};

// The leaves of the block cluster tree from (root, root): an admissible
// pair is a low-rank leaf, a pair with a leaf cluster a dense leaf, any
// other pair splits into the four pairs of children.
std::vector<BlockLeaf> block_leaves(const ClusterTree& tree, double eta);

}  // namespace sie::solver::hmatrix
