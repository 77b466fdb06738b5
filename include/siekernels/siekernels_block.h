/*
 * siekernels block assembly — whole blocks of the matrix and of the
 * excitation in one call, beside the per-entry entry points of
 * siekernels.h (which stay as they are).
 *
 * A block is a list of testing functions and a list of basis functions,
 * each given by its position in the host's own table of RWG_RECORDs (or
 * WAV_RECORDs for port functions). Positions count from 1: position p is
 * table[p - 1], so a Fortran host passes its own indices. The block is
 * written column-major with leading dimension ld (ld >= test_count):
 *
 *   z[(i - 1) + (j - 1) * ld] = entry(test[i], basis[j]),
 *   i = 1..test_count, j = 1..basis_count,
 *
 * which fills a full matrix, a panel of rows or a ScaLAPACK local block in
 * place. Every entry equals what the per-entry call with the same
 * arguments returns, up to the order of summation (1e-13 relative to the
 * largest entry of the block); entries are overwritten, never accumulated.
 * One exception: where the plain product rule pairs a test point with a
 * source point at the same place (distinct triangles with the same
 * vertices taken as a far pair, or an RWG triangle on top of a port
 * triangle for the RWG-port L operator), the per-entry L entry is not
 * finite, while the block routines leave that point pair out. And
 * SIE_BLOCK_ZMN_RWG_K_WAV integrates the RWG triangles that touch a port
 * triangle with a singular treatment (see there), where the per-entry
 * routine keeps the far rule.
 *
 * Like the per-entry calls, every argument is passed by address and
 * nothing is validated. threads is the number of OpenMP threads the call
 * may use: 0 means all cores (omp_get_max_threads()), 1 runs on the
 * calling thread alone. A host with its own thread pool passes 1 and calls
 * the block routines from its own threads on disjoint blocks; the library
 * keeps no mutable static state.
 */
#ifndef SIEKERNELS_SIEKERNELS_BLOCK_H
#define SIEKERNELS_SIEKERNELS_BLOCK_H

#include "siekernels/siekernels.h"

#ifdef __cplusplus
extern "C" {
#endif

/* L, K and N operators between RWG functions (as COMPUTE_ZMN_RWG_L_RWG,
 * COMPUTE_ZMN_RWG_K_RWG and COMPUTE_ZMN_N_RWG_RWG). */
void SIE_BLOCK_ZMN_RWG_L_RWG(const MESH_DATA *mesh, const QUAD_RULE *rule,
                             const double *near_distance, const int32_t *region,
                             const double *k, const RWG_RECORD *rwg,
                             const int32_t *test_count, const int32_t *test,
                             const int32_t *basis_count, const int32_t *basis,
                             SIE_COMPLEX *z, const int64_t *ld,
                             const int32_t *threads);

/* The L operator of the RWG functions `functions` (positions in rwg, from
 * 1) against themselves as an exactly symmetric block: the lower triangle
 *
 *   z[(i - 1) + (j - 1) * ld] = S(functions[i], functions[j]),  i >= j,
 *
 * is written, the upper triangle left as it is; S = S^T to the last bit.
 * Each far pair of distinct triangles is integrated once, the
 * higher-numbered triangle as the testing side, and serves both orders;
 * each near pair (the self pair included) is integrated in both orders and
 * the two averaged. S differs from SIE_BLOCK_ZMN_RWG_L_RWG's block only by
 * the asymmetry of the quadrature rules (the near and singular rules act
 * on one side; far rules with different test and source points), and
 * equals the mean of that block and its transpose up to rounding where the
 * far test and source rules are the same. It costs about half the full
 * block of the same functions. Arguments as SIE_BLOCK_ZMN_RWG_L_RWG with
 * one list for both sides, its functions distinct. On more than one
 * thread the pairs' shares of an entry are added in the order the threads
 * reach them: the entries agree between runs to rounding, not bit for
 * bit. */
void SIE_BLOCK_ZMN_RWG_L_RWG_SYM(const MESH_DATA *mesh, const QUAD_RULE *rule,
                                 const double *near_distance, const int32_t *region,
                                 const double *k, const RWG_RECORD *rwg,
                                 const int32_t *count, const int32_t *functions,
                                 SIE_COMPLEX *z, const int64_t *ld,
                                 const int32_t *threads);

void SIE_BLOCK_ZMN_RWG_K_RWG(const MESH_DATA *mesh, const QUAD_RULE *rule,
                             const double *near_distance, const int32_t *region,
                             const double *k, const RWG_RECORD *rwg,
                             const int32_t *test_count, const int32_t *test,
                             const int32_t *basis_count, const int32_t *basis,
                             SIE_COMPLEX *z, const int64_t *ld,
                             const int32_t *threads);

void SIE_BLOCK_ZMN_N_RWG_RWG(const MESH_DATA *mesh, const QUAD_RULE *rule,
                             const double *near_distance, const int32_t *region,
                             const double *k, const RWG_RECORD *rwg,
                             const int32_t *test_count, const int32_t *test,
                             const int32_t *basis_count, const int32_t *basis,
                             SIE_COMPLEX *z, const int64_t *ld,
                             const int32_t *threads);

/* The K operator tested with n x f_m, the operator of the magnetic-field
 * integral equation J - n x K J = n x H_inc between RWG functions:
 *
 *   Z_mn = 1/2 int f_m . f_n dS
 *          - int int (n x f_m) . [f_n x (r' - r)] g(R) dS' dS,
 *   g(R) = (1 + jkR) e^{-jkR} / (4 pi R^3),
 *
 * n the unit normal of the testing triangle facing region `region` (turned
 * where the triangle's region tag is not `region`). With region 1 outside a
 * closed conductor, sum_n Z_mn j_n = <f_m, n x H_inc> is the MFIE tested
 * with f_m. The first term is half the Gram matrix of the RWG functions;
 * coplanar triangle pairs add nothing else. Other near pairs (centroids
 * within near_distance) take the static and k^2 parts of g in closed form
 * at the near test points and the smooth remainder by the near rules; far
 * pairs the far rules. Same arguments as SIE_BLOCK_ZMN_RWG_K_RWG; there is
 * no per-entry routine. */
void SIE_BLOCK_ZMN_NXRWG_K_RWG(const MESH_DATA *mesh, const QUAD_RULE *rule,
                               const double *near_distance, const int32_t *region,
                               const double *k, const RWG_RECORD *rwg,
                               const int32_t *test_count, const int32_t *test,
                               const int32_t *basis_count, const int32_t *basis,
                               SIE_COMPLEX *z, const int64_t *ld,
                               const int32_t *threads);

/* The K operator tested with combinations of RWG functions on a
 * refinement of the mesh, against RWG functions of the mesh itself: the
 * operator of the magnetic-field integral equation tested with the
 * Buffa-Christiansen functions (Buffa & Christiansen 2007), which are such
 * combinations on the barycentric refinement.
 *
 *   z[(i - 1) + (j - 1) * ld] = sum_t c_t K(g_t, f_j),   t over the terms of i,
 *
 * the terms of testing function i being t = test_start[i - 1] ..
 * test_start[i] - 1 (from 1: test_start[0] = 1) with g_t =
 * rwg[test_function[t - 1] - 1] and c_t = test_coefficient[t - 1], and
 * f_j = rwg[basis[j - 1] - 1]. The mesh holds both the unrefined triangles
 * and the refined ones; parent[t - lb] (lb the lower bound of the triangle
 * numbers) is the number of the unrefined triangle triangle t lies in, its
 * own number for an unrefined one. The g_t live on refined triangles, the
 * f_j on unrefined ones. K is the entry of COMPUTE_ZMN_RWG_K_RWG at
 * `region` (with its identity term on shared triangles), with one change
 * of rule: where a triangle of g_t lies in an unrefined triangle P and a
 * triangle T of f_j is P, shares a vertex with P or has its centroid
 * closer than near_distance to P's, the entry K(g_t, f_j) is integrated
 * over the refined triangles of T (on which f_j keeps its linear form),
 * refined_near_distance deciding near and far pairs among them; elsewhere
 * by the far rules between the refined triangles of g_t and the unrefined
 * ones of f_j. Each refined triangle pair is integrated once for all the
 * functions it serves; pairs of refined triangles in one plane, whose
 * terms vanish, are left out (the per-entry K gives rounding noise there),
 * and so are the line integrals over an edge two near refined triangles
 * of T share, which cancel. */
void SIE_BLOCK_ZMN_CRWG_K_RWG(const MESH_DATA *mesh, const QUAD_RULE *rule,
                              const double *near_distance,
                              const double *refined_near_distance,
                              const int32_t *region, const double *k,
                              const RWG_RECORD *rwg, const int32_t *parent,
                              const int32_t *test_count, const int32_t *test_start,
                              const int32_t *test_function,
                              const double *test_coefficient,
                              const int32_t *basis_count, const int32_t *basis,
                              SIE_COMPLEX *z, const int64_t *ld,
                              const int32_t *threads);

/* The per-mesh part of SIE_BLOCK_ZMN_CRWG_K_RWG, built once for many
 * blocks: the unrefined triangles with their near lists and refined
 * children, and the refined testing side of testing functions 1..test_count
 * (the same arguments as there). *setup receives an opaque handle (NULL if
 * it could not be built). The handle is not changed by the fills, so any
 * number of threads may fill blocks from one handle at once. mesh, rule
 * (its tables), rwg and parent are kept by address and must outlive the
 * handle; the testing functions are copied. */
typedef struct SIE_CRWG_K_RWG_SETUP SIE_CRWG_K_RWG_SETUP;

void SIE_BLOCK_CRWG_K_RWG_SETUP_CREATE(const MESH_DATA *mesh, const QUAD_RULE *rule,
                                       const double *near_distance,
                                       const double *refined_near_distance,
                                       const RWG_RECORD *rwg, const int32_t *parent,
                                       const int32_t *test_count, const int32_t *test_start,
                                       const int32_t *test_function,
                                       const double *test_coefficient,
                                       SIE_CRWG_K_RWG_SETUP **setup);

/* Frees the handle and sets *setup to NULL (nothing for NULL). */
void SIE_BLOCK_CRWG_K_RWG_SETUP_DESTROY(SIE_CRWG_K_RWG_SETUP **setup);

/* The block of SIE_BLOCK_ZMN_CRWG_K_RWG on the setup's mesh and rule:
 *
 *   z[(i - 1) + (j - 1) * ld] = K(b_test[i], f_basis[j]),
 *
 * b_m the setup's testing function m (from 1) and f_n = rwg[n - 1]. The
 * entries are those SIE_BLOCK_ZMN_CRWG_K_RWG gives for the same testing
 * functions (to the order of summation). With test = 1..count of the
 * setup the refined testing side is the setup's; other lists take one of
 * their own, at a cost that follows their length. */
void SIE_BLOCK_ZMN_CRWG_K_RWG_SETUP(const SIE_CRWG_K_RWG_SETUP *setup,
                                    const int32_t *region, const double *k,
                                    const int32_t *test_count, const int32_t *test,
                                    const int32_t *basis_count, const int32_t *basis,
                                    SIE_COMPLEX *z, const int64_t *ld,
                                    const int32_t *threads);

/* RWG testing functions against port basis functions (as
 * COMPUTE_ZMN_RWG_L_WAV, COMPUTE_ZMN_RWG_K_WAV, COMPUTE_ZMN_N_RWG_WAV):
 * test are positions in rwg, basis positions in wav. SIE_BLOCK_ZMN_RWG_K_WAV
 * departs from the per-entry routine on the pairs of an RWG triangle that
 * touches a port triangle (a vertex or an edge in common) out of its plane,
 * where the far rule misses the kernel's singularity at the shared edge:
 * there, at the count_near_test points r of each part of the RWG triangle
 * (cut into four five times over towards the shared vertices and the edge
 * between them, where the inner integral is log-singular), the port function is
 * taken at the foot point r0 of r on the port triangle's plane times the
 * closed-form integrals of the static and k^2 parts of the kernel over the
 * port triangle, and w(r') - w(r0) and the smooth remainder by the
 * count_near_source rule. */
void SIE_BLOCK_ZMN_RWG_L_WAV(const MESH_DATA *mesh, const QUAD_RULE *rule,
                             const WAVE_PORT_SET *ports, const int32_t *region,
                             const double *k, const RWG_RECORD *rwg,
                             const int32_t *test_count, const int32_t *test,
                             const WAV_RECORD *wav, const int32_t *basis_count,
                             const int32_t *basis, SIE_COMPLEX *z,
                             const int64_t *ld, const int32_t *threads);

void SIE_BLOCK_ZMN_RWG_K_WAV(const MESH_DATA *mesh, const QUAD_RULE *rule,
                             const WAVE_PORT_SET *ports, const int32_t *region,
                             const double *k, const RWG_RECORD *rwg,
                             const int32_t *test_count, const int32_t *test,
                             const WAV_RECORD *wav, const int32_t *basis_count,
                             const int32_t *basis, SIE_COMPLEX *z,
                             const int64_t *ld, const int32_t *threads);

void SIE_BLOCK_ZMN_N_RWG_WAV(const MESH_DATA *mesh, const QUAD_RULE *rule,
                             const WAVE_PORT_SET *ports, const int32_t *region,
                             const double *k, const RWG_RECORD *rwg,
                             const int32_t *test_count, const int32_t *test,
                             const WAV_RECORD *wav, const int32_t *basis_count,
                             const int32_t *basis, SIE_COMPLEX *z,
                             const int64_t *ld, const int32_t *threads);

/* Port testing functions against RWG basis functions (as
 * COMPUTE_ZMN_WAV_N_RWG): test are positions in wav, basis in rwg. */
void SIE_BLOCK_ZMN_WAV_N_RWG(const MESH_DATA *mesh, const QUAD_RULE *rule,
                             const WAVE_PORT_SET *ports, const int32_t *region,
                             const double *k, const WAV_RECORD *wav,
                             const int32_t *test_count, const int32_t *test,
                             const RWG_RECORD *rwg, const int32_t *basis_count,
                             const int32_t *basis, SIE_COMPLEX *z,
                             const int64_t *ld, const int32_t *threads);

/* L operator between port functions: the magnetic field of the magnetic
 * current of port functions tested with port functions,
 *
 *   Z_ij = -jk [ int int w_i . w_j G - (1/k^2) int int div w_i div w_j G ],
 *   G = e^{-jkR} / (4 pi R),
 *
 * over the triangles of the two functions' ports (the same port or two),
 * so that eta0 <w_i, H(sum_j v_j w_j)> = sum_j Z_ij v_j. Pairs whose
 * centroids are at most twice the longer longest edge apart take the
 * static part 1/(4 pi R) in closed form at the count_near_test points
 * (the port function's variation over the source triangle by the
 * count_near_source rule) and the remainder by the near rules; other pairs
 * the far rules. test and basis are positions in wav; there is no
 * per-entry routine; region is not read. */
void SIE_BLOCK_ZMN_WAV_L_WAV(const MESH_DATA *mesh, const QUAD_RULE *rule,
                             const WAVE_PORT_SET *ports, const int32_t *region,
                             const double *k, const WAV_RECORD *wav,
                             const int32_t *test_count, const int32_t *test,
                             const int32_t *basis_count, const int32_t *basis,
                             SIE_COMPLEX *z, const int64_t *ld,
                             const int32_t *threads);

/* Plane-wave excitation of many RWG testing functions (as
 * COMPUTE_VM_RWG_E_PLANEWAVE and COMPUTE_VM_RWG_H_PLANEWAVE):
 * vm[i - 1] = V(test[i]), i = 1..test_count. */
void SIE_BLOCK_VM_RWG_E_PLANEWAVE(const MESH_DATA *mesh, const QUAD_RULE *rule,
                                  const double *k, const double *eta,
                                  const RWG_RECORD *rwg, const int32_t *test_count,
                                  const int32_t *test, const double *pol,
                                  const double *k_dir, SIE_COMPLEX *vm,
                                  const int32_t *threads);

void SIE_BLOCK_VM_RWG_H_PLANEWAVE(const MESH_DATA *mesh, const QUAD_RULE *rule,
                                  const double *k, const double *eta,
                                  const RWG_RECORD *rwg, const int32_t *test_count,
                                  const int32_t *test, const double *pol,
                                  const double *k_dir, SIE_COMPLEX *vm,
                                  const int32_t *threads);

/* The incident magnetic field of the MFIE, n x H_inc tested with f_m:
 *
 *   vm[i - 1] = (1/eta) sum_{T in {T+, T-}} int_T f_m . (n_T x pol) e^{-jk k_dir . r} dS,
 *
 * f_m = rwg[test[i] - 1], n_T the unit normal of T facing region 1 (turned
 * where its region tag is not 1), pol the magnetic polarisation
 * (k_dir x e_pol for the electric one e_pol), count_near_test points per
 * triangle. Same arguments as SIE_BLOCK_VM_RWG_H_PLANEWAVE. */
void SIE_BLOCK_VM_NXRWG_H_PLANEWAVE(const MESH_DATA *mesh, const QUAD_RULE *rule,
                                    const double *k, const double *eta,
                                    const RWG_RECORD *rwg, const int32_t *test_count,
                                    const int32_t *test, const double *pol,
                                    const double *k_dir, SIE_COMPLEX *vm,
                                    const int32_t *threads);

#ifdef __cplusplus
}
#endif

#endif /* SIEKERNELS_SIEKERNELS_BLOCK_H */
