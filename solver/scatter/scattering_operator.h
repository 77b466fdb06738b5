// The scattering systems of solver/scatter/formulation.h (EFIE, MFIE, CFIE,
// PMCHWT) as block operators: any block of the matrix, from the library's
// L and K entries (one call per entry, or the SIE_BLOCK_ routines in panels
// of rows) and the MFIE rows tested with the dual functions, with the
// positions of the unknowns.
#pragma once

#include <memory>

#include "host/records.h"
#include "solver/linalg/block_operator.h"
#include "solver/scatter/formulation.h"

namespace sie::solver {

// Rows per block call: enough work per call for the library's threads,
// and often enough for the progress bar.
inline constexpr int kBlockRows = 256;

// The system matrix of the equations (system_size(records, formulation)
// unknowns: the j_n, then for the PMCHWT the m_n) as a block operator. A
// block is filled in panels of kBlockRows testing functions against all
// its basis functions, the MFIE share -(1 - alpha) R of the MFIE and CFIE
// rows added over the whole block; the whole matrix is therefore the one
// fill_matrix gives. settings.assembly chooses library blocks or single
// entries, settings.near_distance the near pairs; the fill's own thread
// count replaces settings.threads. The PMCHWT's j_n and m_n are grouped
// for the distributed engine (grouped_order: (j_1, m_1, j_2, m_2, ...)),
// so that the four entries between two RWG functions come from one
// evaluation on one process for an even block size. The positions of the
// unknowns are the midpoints of their RWG functions' edges (a PMCHWT pair
// shares one). The MFIE and CFIE rows are tested with `dual`
// (case_dual_testing), held by the fill and shared by every call of
// every backend; when null, the operator builds its own on its first
// fill of such rows. `records` and `rule` must outlive the operator.
BlockOperator scattering_operator(const host::MeshRecords& records, const QUAD_RULE& rule, const Equations& equations,
                                  const Media& media, const OperatorSettings& settings,
                                  std::shared_ptr<const DualTesting> dual = {});

}  // namespace sie::solver
