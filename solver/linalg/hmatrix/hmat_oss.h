// The BlockOperator solved through hmat-oss (an H-matrix library under
// the GPL, version 2 or later): its cluster tree and standard
// admissibility over the unknowns' positions, its ACA through our block
// fill, its H-LU, one factorisation for any number of right-hand sides.
//
// Built only with the CMake option SIE_HMAT_OSS, into the tools-side
// library siehmatoss; libsiekernels and siesolver never link it. A
// program linked with it is a derived work of hmat-oss: it may be
// redistributed only under the GPL (version 2 or later), with its source.
#pragma once

#include <memory>

#include "solver/linalg/block_operator.h"

namespace sie::solver {

struct HmatOssSettings {
    double tolerance = 1e-4;   // ACA+ and the recompressions of the LU
    double eta = 2.0;          // hmat-oss's standard admissibility
    int leaf_size = 64;
    int threads = 1;           // of the BLAS (hmat-oss itself is sequential)
    bool progress = false;
};

struct HmatOssReport {
    double assembly_seconds = 0.0, factor_seconds = 0.0;
    double assembled_bytes = 0.0, factored_bytes = 0.0;  // stored values x 16
    int largest_rank = 0;                                 // of the largest low-rank block by memory
};

std::unique_ptr<FactoredSystem> factorise_hmat_oss(const BlockOperator& op, const HmatOssSettings& settings,
                                                   HmatOssReport& report);

}  // namespace sie::solver
