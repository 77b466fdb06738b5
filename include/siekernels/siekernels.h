/*
 * siekernels — numerical kernels for surface-integral-equation (method of
 * moments) electromagnetic solvers.
 *
 * This header is the binary interface between a host solver and the library.
 * The host owns every record declared here: it builds the mesh, the RWG
 * functions, the quadrature tables and the wave ports, and calls one entry
 * point per matrix or excitation entry. The byte offset of every field the
 * library reads or writes is fixed by the host and pinned below by
 * static_assert; the byte ranges the library never touches are reserved
 * padding (their contents belong to the host).
 *
 * Calling convention of every entry point:
 *   - every argument is passed by address, scalars included; nothing is
 *     returned, results are written through the last argument and overwritten;
 *   - integers are 32-bit signed, reals IEEE double, complex values two
 *     doubles (real part first);
 *   - indices (triangle, node, edge, port, mode numbers) are taken against the
 *     lower bound stored in the descriptor of the array they index.
 *
 * Array components use a descriptor of 48 + 24*rank bytes, all words 64-bit:
 * element (i1, i2, ...) lies at base + sum_d (i_d - lower_bound_d) * stride_d
 * (strides in bytes). For MESH_DATA.nodes the stride of the first dimension
 * is taken as 8 bytes whatever is stored.
 *
 * The library keeps no mutable static state: every entry point is
 * re-entrant and may be called from many threads at once. The only storage
 * the library allocates is the port samples of READ_WAVE_PORT_3_0/3_1,
 * allocated with malloc and handed to the host, which releases it with free.
 */
#ifndef SIEKERNELS_SIEKERNELS_H
#define SIEKERNELS_SIEKERNELS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------- */
/* Array descriptors                                                          */
/* ------------------------------------------------------------------------- */

/* One dimension of an array descriptor. */
typedef struct ARRAY_DIMENSION {
    int64_t extent;      /* number of elements                               */
    int64_t stride;      /* distance in bytes between consecutive indices    */
    int64_t lower_bound; /* index of the first element                       */
} ARRAY_DIMENSION;

/* Flags word written into every descriptor the library allocates: 5 with
 * bit 30 set. */
#define SIE_DESCRIPTOR_FLAGS_ALLOCATED ((int64_t)5 | ((int64_t)1 << 30))

#define SIE_DESCRIPTOR_HEADER                                                 \
    void *base;             /* address of the first element                */ \
    int64_t element_length; /* bytes per element                           */ \
    int64_t offset;         /* written as 0 where the library allocates    */ \
    int64_t flags;          /* written where the library allocates         */ \
    int64_t rank;           /* number of dimensions                        */ \
    int64_t reserved        /* neither read nor written by the library     */

typedef struct ARRAY_DESCRIPTOR_1D {
    SIE_DESCRIPTOR_HEADER;
    ARRAY_DIMENSION dim[1];
} ARRAY_DESCRIPTOR_1D;

typedef struct ARRAY_DESCRIPTOR_2D {
    SIE_DESCRIPTOR_HEADER;
    ARRAY_DIMENSION dim[2];
} ARRAY_DESCRIPTOR_2D;

typedef struct ARRAY_DESCRIPTOR_3D {
    SIE_DESCRIPTOR_HEADER;
    ARRAY_DIMENSION dim[3];
} ARRAY_DESCRIPTOR_3D;

#undef SIE_DESCRIPTOR_HEADER

/* A complex number: real part first. */
typedef struct SIE_COMPLEX {
    double re;
    double im;
} SIE_COMPLEX;

/* ------------------------------------------------------------------------- */
/* Mesh records                                                               */
/* ------------------------------------------------------------------------- */

/* The host's mesh. Only three array components are read. */
typedef struct MESH_DATA {
    unsigned char reserved_0[448];
    ARRAY_DESCRIPTOR_2D nodes;        /* double (node, component 1-3)       */
    unsigned char reserved_544[384];
    ARRAY_DESCRIPTOR_1D triangles;    /* TRIANGLE per triangle number       */
    unsigned char reserved_1000[384];
    ARRAY_DESCRIPTOR_1D edge_length;  /* double per RWG edge number         */
} MESH_DATA;

/* One flat triangle, 864 bytes. Edge i runs from vertex i to vertex i+1
 * (edge 3 from vertex 3 to vertex 1). The edge arrays are stored with the
 * edge number varying fastest: component c of edge i is [c-1][i-1]. */
typedef struct TRIANGLE {
    unsigned char reserved_0[16];
    double vertices[3][3];        /* [vertex][component]                      */
    unsigned char reserved_88[4];
    int32_t region_tag;           /* region on whose side unit_normal points  */
    unsigned char reserved_96[24];
    double area;
    double unit_normal[3];
    double edge_tangent[3][3];    /* [component][edge], start -> end          */
    double edge_normal[3][3];     /* [component][edge], t x n, outward        */
    double edge_end[3][3];        /* [component][edge]                        */
    double edge_start[3][3];      /* [component][edge]                        */
    unsigned char reserved_440[216];
    ARRAY_DESCRIPTOR_2D quad_points_1; /* (component, point), count_far_test  */
    ARRAY_DESCRIPTOR_2D quad_points_2; /* (component, point), count_near_test */
    unsigned char reserved_848[16];
} TRIANGLE;

/* One RWG function. */
typedef struct RWG_RECORD {
    int32_t edge;          /* function number = index into edge_length       */
    unsigned char reserved_4[8];
    int32_t tri_plus;      /* triangle T+                                    */
    int32_t vertex_plus;   /* node number of the free vertex of T+           */
    int32_t tri_minus;     /* triangle T-                                    */
    int32_t vertex_minus;  /* node number of the free vertex of T-           */
} RWG_RECORD;

/* The host's quadrature tables. A "count" is both the row that selects a
 * rule and the number of its points. */
typedef struct QUAD_RULE {
    int32_t count_far_test;    /* N_a: test triangle of a far pair           */
    int32_t count_near_test;   /* N_b: test triangle of a near pair, single
                                  surface integrals                          */
    int32_t count_far_source;  /* N_c: source triangle of a far pair         */
    int32_t count_near_source; /* N_d: source triangle of a near pair        */
    unsigned char reserved_16[12];
    int32_t count_segment;     /* N_e: points on a segment                   */
    ARRAY_DESCRIPTOR_2D weight;     /* (count, point), rows sum to 1         */
    ARRAY_DESCRIPTOR_2D bary_1;     /* (count, point)                        */
    ARRAY_DESCRIPTOR_2D bary_2;
    ARRAY_DESCRIPTOR_2D bary_3;
    ARRAY_DESCRIPTOR_2D seg_weight; /* (count, point), rows sum to 1         */
    ARRAY_DESCRIPTOR_2D seg_u1;     /* weight of the segment's start point   */
    ARRAY_DESCRIPTOR_2D seg_u2;     /* weight of the segment's end point     */
} QUAD_RULE;

/* ------------------------------------------------------------------------- */
/* Wave-port records                                                          */
/* ------------------------------------------------------------------------- */

/* Port kind codes (WAVE_PORT.port_kind). */
#define SIE_PORT_RECTANGULAR 1
#define SIE_PORT_CIRCULAR 2
#define SIE_PORT_COAXIAL 3

/* Mode kind codes (mode_table(m, 0), WAV_RECORD.mode_kind). */
#define MODE_KIND_TEM 0
#define MODE_KIND_TE 1
#define MODE_KIND_TM 2

/* Samples of revision 3.0 of the port set-up, one record per port triangle. */
typedef struct PORT_BASIS_SAMPLES {
    ARRAY_DESCRIPTOR_3D weighted_basis; /* (component, mode, point)          */
    ARRAY_DESCRIPTOR_2D weighted_div;   /* (mode, point)                     */
} PORT_BASIS_SAMPLES;

/* Samples of revision 3.1 of the port set-up, one record per port triangle. */
typedef struct PORT_FIELD_SAMPLES {
    ARRAY_DESCRIPTOR_3D field;          /* (component, mode, point)          */
} PORT_FIELD_SAMPLES;

/* One wave port. The host's record may be longer (its size is the stride of
 * WAVE_PORT_SET.ports); the library reads and writes only the fields here. */
typedef struct WAVE_PORT {
    unsigned char reserved_0[72];
    double unit_normal[3];
    unsigned char reserved_96[8];
    int32_t first_triangle;  /* port triangles: first_triangle..last_triangle */
    int32_t last_triangle;
    unsigned char reserved_112[4];
    int32_t port_kind;       /* 1 rectangular, 2 circular, 3 coaxial         */
    double dim_a;            /* rectangular side a along axis_x              */
    double dim_b;            /* rectangular side b along axis_y              */
    double axis_x[3];
    double axis_y[3];
    double origin[3];        /* rectangular: corner; circular/coaxial: centre */
    int32_t first_mode;
    int32_t last_mode;
    ARRAY_DESCRIPTOR_2D mode_table;     /* int32 (mode, 0..2): kind, m, n    */
    ARRAY_DESCRIPTOR_1D mode_kc;        /* double per mode: cut-off k_c      */
    ARRAY_DESCRIPTOR_1D mode_amplitude; /* double per mode: amplitude C      */
    unsigned char reserved_456[168];
    ARRAY_DESCRIPTOR_1D basis_samples;  /* PORT_BASIS_SAMPLES per triangle   */
    ARRAY_DESCRIPTOR_1D field_samples;  /* PORT_FIELD_SAMPLES per triangle   */
} WAVE_PORT;

/* All the ports of a model. */
typedef struct WAVE_PORT_SET {
    int32_t port_count;
    unsigned char reserved_4[4];
    ARRAY_DESCRIPTOR_1D ports;          /* WAVE_PORT per port number         */
} WAVE_PORT_SET;

/* One port basis function. */
typedef struct WAV_RECORD {
    int32_t port_index;  /* index into WAVE_PORT_SET.ports                  */
    int32_t mode_no;     /* selects k_c and C in the port's per-mode arrays  */
    unsigned char reserved_8[8];
    int32_t mode_kind;   /* 0 TEM, 1 TE, 2 TM                               */
    int32_t m;           /* first mode index                                */
    int32_t n;           /* second mode index                               */
} WAV_RECORD;

/* ------------------------------------------------------------------------- */
/* Entry points                                                               */
/* ------------------------------------------------------------------------- */

/* RWG function on triangle tri (sign +1 on T+, -1 on T-) at point r:
 *   f = sign*l / (2A) * (r - p),  p the free vertex. */
void RWG_BF_VEC_S(const MESH_DATA *mesh, const int32_t *edge,
                  const int32_t *sign, const int32_t *tri,
                  const int32_t *free_vertex, const double *r, double *f);

/* Surface divergence of the RWG function: div = sign*l / A.
 * free_vertex and r are not read. */
void RWG_BF_DIV_S(const MESH_DATA *mesh, const int32_t *edge,
                  const int32_t *sign, const int32_t *tri,
                  const int32_t *free_vertex, const double *r, double *div);

/* N operator: Z = sum over shared triangles of int_T (n x f_m) . f_n dS.
 * near_distance and k are not read. */
void COMPUTE_ZMN_N_RWG_RWG(const MESH_DATA *mesh, const QUAD_RULE *rule,
                           const double *near_distance, const int32_t *region,
                           const double *k, const RWG_RECORD *rwg_m,
                           const RWG_RECORD *rwg_n, SIE_COMPLEX *zmn);

/* L operator: Z = -jk [A + Phi] with singularity extraction on near pairs.
 * region is not read. */
void COMPUTE_ZMN_RWG_L_RWG(const MESH_DATA *mesh, const QUAD_RULE *rule,
                           const double *near_distance, const int32_t *region,
                           const double *k, const RWG_RECORD *rwg_m,
                           const RWG_RECORD *rwg_n, SIE_COMPLEX *zmn);

/* K operator: identity term plus the gradient-of-Green double integral,
 * with singularity subtraction on near pairs. */
void COMPUTE_ZMN_RWG_K_RWG(const MESH_DATA *mesh, const QUAD_RULE *rule,
                           const double *near_distance, const int32_t *region,
                           const double *k, const RWG_RECORD *rwg_m,
                           const RWG_RECORD *rwg_n, SIE_COMPLEX *zmn);

/* V = sum_T int_T f . pol e^{-jk k_dir.r} dS (eta not read). */
void COMPUTE_VM_RWG_E_PLANEWAVE(const MESH_DATA *mesh, const QUAD_RULE *rule,
                                const double *k, const double *eta,
                                const RWG_RECORD *rwg, const double *pol,
                                const double *k_dir, SIE_COMPLEX *vm);

/* V = (1/eta) sum_T int_T f . pol e^{-jk k_dir.r} dS. */
void COMPUTE_VM_RWG_H_PLANEWAVE(const MESH_DATA *mesh, const QUAD_RULE *rule,
                                const double *k, const double *eta,
                                const RWG_RECORD *rwg, const double *pol,
                                const double *k_dir, SIE_COMPLEX *vm);

/* Port set-up, revision 3.0: weighted basis vectors e x n and divergences
 * at the count_far_test points of every port triangle. triangles is the bare
 * triangle table (864-byte records, triangle 1 first); spare is not read. */
void READ_WAVE_PORT_3_0(const TRIANGLE *triangles, const void *spare,
                        const QUAD_RULE *rule, WAVE_PORT_SET *ports);

/* Port set-up, revision 3.1: (e x n) x n at the count_near_test points. */
void READ_WAVE_PORT_3_1(const TRIANGLE *triangles, const void *spare,
                        const QUAD_RULE *rule, WAVE_PORT_SET *ports);

/* Port basis function f = -(n x e_t) of one mode at point r. */
void WAV_BF_VEC_S(const WAVE_PORT *port, const int32_t *mode_no,
                  const int32_t *mode_kind, const int32_t *m,
                  const int32_t *n, const double *r, double *f);

/* Surface divergence of the port basis function, in closed form. */
void WAV_BF_DIV_S(const WAVE_PORT *port, const int32_t *mode_no,
                  const int32_t *mode_kind, const int32_t *m,
                  const int32_t *n, const double *r, double *div);

/* N entries between an RWG function and a port function; both equal
 * int n_port . (f x w) dS over the triangles they share. region, k unread. */
void COMPUTE_ZMN_N_RWG_WAV(const MESH_DATA *mesh, const QUAD_RULE *rule,
                           const WAVE_PORT_SET *ports, const int32_t *region,
                           const double *k, const RWG_RECORD *rwg_m,
                           const WAV_RECORD *wav_n, SIE_COMPLEX *zmn);

void COMPUTE_ZMN_WAV_N_RWG(const MESH_DATA *mesh, const QUAD_RULE *rule,
                           const WAVE_PORT_SET *ports, const int32_t *region,
                           const double *k, const WAV_RECORD *wav_m,
                           const RWG_RECORD *rwg_n, SIE_COMPLEX *zmn);

/* L operator between an RWG testing function and a port basis function,
 * plain product quadrature. region is not read. */
void COMPUTE_ZMN_RWG_L_WAV(const MESH_DATA *mesh, const QUAD_RULE *rule,
                           const WAVE_PORT_SET *ports, const int32_t *region,
                           const double *k, const RWG_RECORD *rwg_m,
                           const WAV_RECORD *wav_n, SIE_COMPLEX *zmn);

/* K operator between an RWG testing function and a port basis function.
 * region is not read. */
void COMPUTE_ZMN_RWG_K_WAV(const MESH_DATA *mesh, const QUAD_RULE *rule,
                           const WAVE_PORT_SET *ports, const int32_t *region,
                           const double *k, const RWG_RECORD *rwg_m,
                           const WAV_RECORD *wav_n, SIE_COMPLEX *zmn);

/* ------------------------------------------------------------------------- */
/* Layout pins                                                                */
/* ------------------------------------------------------------------------- */

#ifdef __cplusplus
#define SIE_STATIC_ASSERT static_assert
#else
#define SIE_STATIC_ASSERT _Static_assert
#endif

SIE_STATIC_ASSERT(sizeof(void *) == 8, "the host interface is 64-bit");
SIE_STATIC_ASSERT(sizeof(double) == 8 && sizeof(int32_t) == 4, "word sizes");

SIE_STATIC_ASSERT(offsetof(ARRAY_DESCRIPTOR_1D, base) == 0, "descriptor");
SIE_STATIC_ASSERT(offsetof(ARRAY_DESCRIPTOR_1D, element_length) == 8, "descriptor");
SIE_STATIC_ASSERT(offsetof(ARRAY_DESCRIPTOR_1D, offset) == 16, "descriptor");
SIE_STATIC_ASSERT(offsetof(ARRAY_DESCRIPTOR_1D, flags) == 24, "descriptor");
SIE_STATIC_ASSERT(offsetof(ARRAY_DESCRIPTOR_1D, rank) == 32, "descriptor");
SIE_STATIC_ASSERT(offsetof(ARRAY_DESCRIPTOR_1D, reserved) == 40, "descriptor");
SIE_STATIC_ASSERT(offsetof(ARRAY_DESCRIPTOR_1D, dim) == 48, "descriptor");
SIE_STATIC_ASSERT(offsetof(ARRAY_DESCRIPTOR_3D, dim) == 48, "descriptor");
SIE_STATIC_ASSERT(offsetof(ARRAY_DIMENSION, extent) == 0, "descriptor");
SIE_STATIC_ASSERT(offsetof(ARRAY_DIMENSION, stride) == 8, "descriptor");
SIE_STATIC_ASSERT(offsetof(ARRAY_DIMENSION, lower_bound) == 16, "descriptor");
SIE_STATIC_ASSERT(sizeof(ARRAY_DESCRIPTOR_1D) == 72, "48 + 24*rank");
SIE_STATIC_ASSERT(sizeof(ARRAY_DESCRIPTOR_2D) == 96, "48 + 24*rank");
SIE_STATIC_ASSERT(sizeof(ARRAY_DESCRIPTOR_3D) == 120, "48 + 24*rank");
SIE_STATIC_ASSERT(sizeof(SIE_COMPLEX) == 16 && offsetof(SIE_COMPLEX, im) == 8, "complex");

SIE_STATIC_ASSERT(offsetof(MESH_DATA, nodes) == 448, "MESH_DATA");
SIE_STATIC_ASSERT(offsetof(MESH_DATA, triangles) == 928, "MESH_DATA");
SIE_STATIC_ASSERT(offsetof(MESH_DATA, edge_length) == 1384, "MESH_DATA");

SIE_STATIC_ASSERT(sizeof(TRIANGLE) == 864, "TRIANGLE");
SIE_STATIC_ASSERT(offsetof(TRIANGLE, vertices) == 16, "TRIANGLE");
SIE_STATIC_ASSERT(offsetof(TRIANGLE, region_tag) == 92, "TRIANGLE");
SIE_STATIC_ASSERT(offsetof(TRIANGLE, area) == 120, "TRIANGLE");
SIE_STATIC_ASSERT(offsetof(TRIANGLE, unit_normal) == 128, "TRIANGLE");
SIE_STATIC_ASSERT(offsetof(TRIANGLE, edge_tangent) == 152, "TRIANGLE");
SIE_STATIC_ASSERT(offsetof(TRIANGLE, edge_normal) == 224, "TRIANGLE");
SIE_STATIC_ASSERT(offsetof(TRIANGLE, edge_end) == 296, "TRIANGLE");
SIE_STATIC_ASSERT(offsetof(TRIANGLE, edge_start) == 368, "TRIANGLE");
SIE_STATIC_ASSERT(offsetof(TRIANGLE, quad_points_1) == 656, "TRIANGLE");
SIE_STATIC_ASSERT(offsetof(TRIANGLE, quad_points_2) == 752, "TRIANGLE");

SIE_STATIC_ASSERT(sizeof(RWG_RECORD) == 28, "RWG_RECORD");
SIE_STATIC_ASSERT(offsetof(RWG_RECORD, edge) == 0, "RWG_RECORD");
SIE_STATIC_ASSERT(offsetof(RWG_RECORD, tri_plus) == 12, "RWG_RECORD");
SIE_STATIC_ASSERT(offsetof(RWG_RECORD, vertex_plus) == 16, "RWG_RECORD");
SIE_STATIC_ASSERT(offsetof(RWG_RECORD, tri_minus) == 20, "RWG_RECORD");
SIE_STATIC_ASSERT(offsetof(RWG_RECORD, vertex_minus) == 24, "RWG_RECORD");

SIE_STATIC_ASSERT(offsetof(QUAD_RULE, count_far_test) == 0, "QUAD_RULE");
SIE_STATIC_ASSERT(offsetof(QUAD_RULE, count_near_test) == 4, "QUAD_RULE");
SIE_STATIC_ASSERT(offsetof(QUAD_RULE, count_far_source) == 8, "QUAD_RULE");
SIE_STATIC_ASSERT(offsetof(QUAD_RULE, count_near_source) == 12, "QUAD_RULE");
SIE_STATIC_ASSERT(offsetof(QUAD_RULE, count_segment) == 28, "QUAD_RULE");
SIE_STATIC_ASSERT(offsetof(QUAD_RULE, weight) == 32, "QUAD_RULE");
SIE_STATIC_ASSERT(offsetof(QUAD_RULE, bary_1) == 128, "QUAD_RULE");
SIE_STATIC_ASSERT(offsetof(QUAD_RULE, bary_2) == 224, "QUAD_RULE");
SIE_STATIC_ASSERT(offsetof(QUAD_RULE, bary_3) == 320, "QUAD_RULE");
SIE_STATIC_ASSERT(offsetof(QUAD_RULE, seg_weight) == 416, "QUAD_RULE");
SIE_STATIC_ASSERT(offsetof(QUAD_RULE, seg_u1) == 512, "QUAD_RULE");
SIE_STATIC_ASSERT(offsetof(QUAD_RULE, seg_u2) == 608, "QUAD_RULE");

SIE_STATIC_ASSERT(sizeof(PORT_BASIS_SAMPLES) == 216, "PORT_BASIS_SAMPLES");
SIE_STATIC_ASSERT(offsetof(PORT_BASIS_SAMPLES, weighted_basis) == 0, "PORT_BASIS_SAMPLES");
SIE_STATIC_ASSERT(offsetof(PORT_BASIS_SAMPLES, weighted_div) == 120, "PORT_BASIS_SAMPLES");
SIE_STATIC_ASSERT(sizeof(PORT_FIELD_SAMPLES) == 120, "PORT_FIELD_SAMPLES");

SIE_STATIC_ASSERT(sizeof(WAVE_PORT) == 768, "WAVE_PORT");
SIE_STATIC_ASSERT(offsetof(WAVE_PORT, unit_normal) == 72, "WAVE_PORT");
SIE_STATIC_ASSERT(offsetof(WAVE_PORT, first_triangle) == 104, "WAVE_PORT");
SIE_STATIC_ASSERT(offsetof(WAVE_PORT, last_triangle) == 108, "WAVE_PORT");
SIE_STATIC_ASSERT(offsetof(WAVE_PORT, port_kind) == 116, "WAVE_PORT");
SIE_STATIC_ASSERT(offsetof(WAVE_PORT, dim_a) == 120, "WAVE_PORT");
SIE_STATIC_ASSERT(offsetof(WAVE_PORT, dim_b) == 128, "WAVE_PORT");
SIE_STATIC_ASSERT(offsetof(WAVE_PORT, axis_x) == 136, "WAVE_PORT");
SIE_STATIC_ASSERT(offsetof(WAVE_PORT, axis_y) == 160, "WAVE_PORT");
SIE_STATIC_ASSERT(offsetof(WAVE_PORT, origin) == 184, "WAVE_PORT");
SIE_STATIC_ASSERT(offsetof(WAVE_PORT, first_mode) == 208, "WAVE_PORT");
SIE_STATIC_ASSERT(offsetof(WAVE_PORT, last_mode) == 212, "WAVE_PORT");
SIE_STATIC_ASSERT(offsetof(WAVE_PORT, mode_table) == 216, "WAVE_PORT");
SIE_STATIC_ASSERT(offsetof(WAVE_PORT, mode_kc) == 312, "WAVE_PORT");
SIE_STATIC_ASSERT(offsetof(WAVE_PORT, mode_amplitude) == 384, "WAVE_PORT");
SIE_STATIC_ASSERT(offsetof(WAVE_PORT, basis_samples) == 624, "WAVE_PORT");
SIE_STATIC_ASSERT(offsetof(WAVE_PORT, field_samples) == 696, "WAVE_PORT");

SIE_STATIC_ASSERT(offsetof(WAVE_PORT_SET, port_count) == 0, "WAVE_PORT_SET");
SIE_STATIC_ASSERT(offsetof(WAVE_PORT_SET, ports) == 8, "WAVE_PORT_SET");

SIE_STATIC_ASSERT(sizeof(WAV_RECORD) == 28, "WAV_RECORD");
SIE_STATIC_ASSERT(offsetof(WAV_RECORD, port_index) == 0, "WAV_RECORD");
SIE_STATIC_ASSERT(offsetof(WAV_RECORD, mode_no) == 4, "WAV_RECORD");
SIE_STATIC_ASSERT(offsetof(WAV_RECORD, mode_kind) == 16, "WAV_RECORD");
SIE_STATIC_ASSERT(offsetof(WAV_RECORD, m) == 20, "WAV_RECORD");
SIE_STATIC_ASSERT(offsetof(WAV_RECORD, n) == 24, "WAV_RECORD");

#undef SIE_STATIC_ASSERT

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SIEKERNELS_SIEKERNELS_H */
