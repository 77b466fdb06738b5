! siekernels — the Fortran interface of the library.
!
! The records of siekernels.h as bind(C) derived types, byte for byte
! (reserved byte ranges as integer(c_int8_t) arrays), the entry points and
! the SIE_ block routines as bind(C) interfaces, and sie_describe, which
! fills a host-layout array descriptor from a Fortran array.
!
! Calling convention: every argument is passed by address, scalars included
! (no VALUE attribute anywhere); integers are integer(c_int32_t), reals
! real(c_double), complex results complex(c_double_complex), which has the
! layout of the header's SIE_COMPLEX (real part first).
!
! Index order: the header's C arrays are row-major, so a C array
! [a][b] appears here as (b, a): TRIANGLE.vertices[vertex][component] is
! vertices(component, vertex), edge_tangent[component][edge] is
! edge_tangent(edge, component).
!
! Descriptors: gfortran's own array descriptors differ from the host layout
! the library reads (48 bytes of header words, then extent, byte stride and
! lower bound per dimension). sie_describe(descriptor, array) writes that
! layout for an array of any lower bounds and strides; the array must have
! the TARGET attribute (or be a pointer) and outlive every call that reads
! the descriptor. Indices passed to the library (node, triangle, edge, port,
! mode numbers) are taken against the lower bounds so described.
module siekernels
  use, intrinsic :: iso_c_binding, only: c_int8_t, c_int32_t, c_int64_t, c_intptr_t, c_double, &
                                         c_double_complex, c_ptr, c_null_ptr, c_loc
  implicit none
  private

  ! Port kind codes (wave_port%port_kind) and mode kind codes.
  integer(c_int32_t), parameter, public :: SIE_PORT_RECTANGULAR = 1, SIE_PORT_CIRCULAR = 2, &
                                           SIE_PORT_COAXIAL = 3
  integer(c_int32_t), parameter, public :: MODE_KIND_TEM = 0, MODE_KIND_TE = 1, MODE_KIND_TM = 2
  ! Flags word of the descriptors the library allocates: 5 with bit 30 set.
  integer(c_int64_t), parameter, public :: SIE_DESCRIPTOR_FLAGS_ALLOCATED = 5_c_int64_t + 2_c_int64_t**30

  ! One dimension of an array descriptor.
  type, bind(C), public :: array_dimension
    integer(c_int64_t) :: extent = 0       ! number of elements
    integer(c_int64_t) :: stride = 0       ! distance in bytes between consecutive indices
    integer(c_int64_t) :: lower_bound = 1  ! index of the first element
  end type

  type, bind(C), public :: array_descriptor_1d
    type(c_ptr) :: base = c_null_ptr
    integer(c_int64_t) :: element_length = 0, offset = 0, flags = 0, rank = 1, reserved = 0
    type(array_dimension) :: dim(1)
  end type

  type, bind(C), public :: array_descriptor_2d
    type(c_ptr) :: base = c_null_ptr
    integer(c_int64_t) :: element_length = 0, offset = 0, flags = 0, rank = 2, reserved = 0
    type(array_dimension) :: dim(2)
  end type

  type, bind(C), public :: array_descriptor_3d
    type(c_ptr) :: base = c_null_ptr
    integer(c_int64_t) :: element_length = 0, offset = 0, flags = 0, rank = 3, reserved = 0
    type(array_dimension) :: dim(3)
  end type

  ! The host's mesh: only nodes, triangles and edge_length are read.
  type, bind(C), public :: mesh_data
    integer(c_int8_t) :: reserved_0(448) = 0_c_int8_t
    type(array_descriptor_2d) :: nodes        ! real(c_double) (node, component 1-3)
    integer(c_int8_t) :: reserved_544(384) = 0_c_int8_t
    type(array_descriptor_1d) :: triangles    ! type(triangle) per triangle number
    integer(c_int8_t) :: reserved_1000(384) = 0_c_int8_t
    type(array_descriptor_1d) :: edge_length  ! real(c_double) per RWG edge number
  end type

  ! One flat triangle, 864 bytes; edge i runs from vertex i to vertex i+1.
  type, bind(C), public :: triangle
    integer(c_int8_t) :: reserved_0(16) = 0_c_int8_t
    real(c_double) :: vertices(3, 3) = 0        ! (component, vertex)
    integer(c_int8_t) :: reserved_88(4) = 0_c_int8_t
    integer(c_int32_t) :: region_tag = 0        ! region on whose side unit_normal points
    integer(c_int8_t) :: reserved_96(24) = 0_c_int8_t
    real(c_double) :: area = 0
    real(c_double) :: unit_normal(3) = 0
    real(c_double) :: edge_tangent(3, 3) = 0    ! (edge, component), start -> end
    real(c_double) :: edge_normal(3, 3) = 0     ! (edge, component), t x n, outward
    real(c_double) :: edge_end(3, 3) = 0        ! (edge, component)
    real(c_double) :: edge_start(3, 3) = 0      ! (edge, component)
    integer(c_int8_t) :: reserved_440(216) = 0_c_int8_t
    type(array_descriptor_2d) :: quad_points_1  ! (component, point), count_far_test points
    type(array_descriptor_2d) :: quad_points_2  ! (component, point), count_near_test points
    integer(c_int8_t) :: reserved_848(16) = 0_c_int8_t
  end type

  ! One RWG function.
  type, bind(C), public :: rwg_record
    integer(c_int32_t) :: edge = 0          ! function number = index into edge_length
    integer(c_int8_t) :: reserved_4(8) = 0_c_int8_t
    integer(c_int32_t) :: tri_plus = 0      ! triangle T+
    integer(c_int32_t) :: vertex_plus = 0   ! node number of the free vertex of T+
    integer(c_int32_t) :: tri_minus = 0     ! triangle T-
    integer(c_int32_t) :: vertex_minus = 0  ! node number of the free vertex of T-
  end type

  ! The quadrature tables: a count is both the row of a rule and its number of points.
  type, bind(C), public :: quad_rule
    integer(c_int32_t) :: count_far_test = 0
    integer(c_int32_t) :: count_near_test = 0
    integer(c_int32_t) :: count_far_source = 0
    integer(c_int32_t) :: count_near_source = 0
    integer(c_int8_t) :: reserved_16(12) = 0_c_int8_t
    integer(c_int32_t) :: count_segment = 0
    type(array_descriptor_2d) :: weight      ! (count, point), rows sum to 1
    type(array_descriptor_2d) :: bary_1      ! (count, point)
    type(array_descriptor_2d) :: bary_2
    type(array_descriptor_2d) :: bary_3
    type(array_descriptor_2d) :: seg_weight  ! (count, point), rows sum to 1
    type(array_descriptor_2d) :: seg_u1      ! weight of the segment's start point
    type(array_descriptor_2d) :: seg_u2      ! weight of the segment's end point
  end type

  ! Samples of revision 3.0 of the port set-up, one record per port triangle.
  type, bind(C), public :: port_basis_samples
    type(array_descriptor_3d) :: weighted_basis  ! (component, mode, point)
    type(array_descriptor_2d) :: weighted_div    ! (mode, point)
  end type

  ! Samples of revision 3.1 of the port set-up, one record per port triangle.
  type, bind(C), public :: port_field_samples
    type(array_descriptor_3d) :: field           ! (component, mode, point)
  end type

  ! One wave port (a host record may be longer: its size is the stride of
  ! wave_port_set%ports).
  type, bind(C), public :: wave_port
    integer(c_int8_t) :: reserved_0(72) = 0_c_int8_t
    real(c_double) :: unit_normal(3) = 0
    integer(c_int8_t) :: reserved_96(8) = 0_c_int8_t
    integer(c_int32_t) :: first_triangle = 0   ! port triangles first_triangle..last_triangle
    integer(c_int32_t) :: last_triangle = 0
    integer(c_int8_t) :: reserved_112(4) = 0_c_int8_t
    integer(c_int32_t) :: port_kind = 0        ! 1 rectangular, 2 circular, 3 coaxial
    real(c_double) :: dim_a = 0                ! rectangular side a along axis_x
    real(c_double) :: dim_b = 0                ! rectangular side b along axis_y
    real(c_double) :: axis_x(3) = 0
    real(c_double) :: axis_y(3) = 0
    real(c_double) :: origin(3) = 0            ! rectangular: corner; circular, coaxial: centre
    integer(c_int32_t) :: first_mode = 0
    integer(c_int32_t) :: last_mode = 0
    type(array_descriptor_2d) :: mode_table      ! integer(c_int32_t) (mode, 0..2): kind, m, n
    type(array_descriptor_1d) :: mode_kc         ! real(c_double) per mode: cut-off k_c
    type(array_descriptor_1d) :: mode_amplitude  ! real(c_double) per mode: amplitude C
    integer(c_int8_t) :: reserved_456(168) = 0_c_int8_t
    type(array_descriptor_1d) :: basis_samples   ! type(port_basis_samples) per triangle
    type(array_descriptor_1d) :: field_samples   ! type(port_field_samples) per triangle
  end type

  ! All the ports of a model.
  type, bind(C), public :: wave_port_set
    integer(c_int32_t) :: port_count = 0
    integer(c_int8_t) :: reserved_4(4) = 0_c_int8_t
    type(array_descriptor_1d) :: ports           ! type(wave_port) per port number
  end type

  ! One port basis function.
  type, bind(C), public :: wav_record
    integer(c_int32_t) :: port_index = 0  ! index into wave_port_set%ports
    integer(c_int32_t) :: mode_no = 0     ! selects k_c and C in the port's per-mode arrays
    integer(c_int8_t) :: reserved_8(8) = 0_c_int8_t
    integer(c_int32_t) :: mode_kind = 0   ! 0 TEM, 1 TE, 2 TM
    integer(c_int32_t) :: m = 0           ! first mode index
    integer(c_int32_t) :: n = 0           ! second mode index
  end type

  ! The fifteen entry points (siekernels.h).
  public :: RWG_BF_VEC_S, RWG_BF_DIV_S, COMPUTE_ZMN_N_RWG_RWG, COMPUTE_ZMN_RWG_L_RWG, COMPUTE_ZMN_RWG_K_RWG, &
            COMPUTE_VM_RWG_E_PLANEWAVE, COMPUTE_VM_RWG_H_PLANEWAVE, READ_WAVE_PORT_3_0, READ_WAVE_PORT_3_1, &
            WAV_BF_VEC_S, WAV_BF_DIV_S, COMPUTE_ZMN_N_RWG_WAV, COMPUTE_ZMN_WAV_N_RWG, COMPUTE_ZMN_RWG_L_WAV, &
            COMPUTE_ZMN_RWG_K_WAV
  ! Block assembly (siekernels_block.h): test and basis are positions
  ! (from 1) in the tables rwg / wav; z(i, j) = entry(test(i), basis(j)).
  public :: SIE_BLOCK_ZMN_RWG_L_RWG, SIE_BLOCK_ZMN_RWG_K_RWG, SIE_BLOCK_ZMN_N_RWG_RWG, SIE_BLOCK_ZMN_RWG_L_WAV, &
            SIE_BLOCK_ZMN_RWG_K_WAV, SIE_BLOCK_ZMN_N_RWG_WAV, SIE_BLOCK_ZMN_WAV_N_RWG, &
            SIE_BLOCK_VM_RWG_E_PLANEWAVE, SIE_BLOCK_VM_RWG_H_PLANEWAVE, SIE_BLOCK_ZMN_NXRWG_K_RWG, &
            SIE_BLOCK_VM_NXRWG_H_PLANEWAVE, SIE_BLOCK_ZMN_WAV_L_WAV, &
            SIE_BLOCK_ZMN_CRWG_K_RWG, SIE_BLOCK_CRWG_K_RWG_SETUP_CREATE, SIE_BLOCK_CRWG_K_RWG_SETUP_DESTROY, &
            SIE_BLOCK_ZMN_CRWG_K_RWG_SETUP, SIE_BLOCK_ZMN_RWG_L_RWG_SYM

  interface

    ! RWG function on triangle tri (sign +1 on T+, -1 on T-): f = sign l / (2A) (r - p).
    subroutine RWG_BF_VEC_S(mesh, edge, sign, tri, free_vertex, r, f) bind(C, name="RWG_BF_VEC_S")
      import :: mesh_data, c_double, c_int32_t
      type(mesh_data), intent(in) :: mesh
      integer(c_int32_t), intent(in) :: edge, sign, tri, free_vertex
      real(c_double), intent(in) :: r(3)
      real(c_double), intent(out) :: f(3)
    end subroutine

    ! Surface divergence of the RWG function: div = sign l / A.
    subroutine RWG_BF_DIV_S(mesh, edge, sign, tri, free_vertex, r, div) bind(C, name="RWG_BF_DIV_S")
      import :: mesh_data, c_double, c_int32_t
      type(mesh_data), intent(in) :: mesh
      integer(c_int32_t), intent(in) :: edge, sign, tri, free_vertex
      real(c_double), intent(in) :: r(3)
      real(c_double), intent(out) :: div
    end subroutine

    ! N operator: Z = sum over shared triangles of int (n x f_m) . f_n dS.
    subroutine COMPUTE_ZMN_N_RWG_RWG(mesh, rule, near_distance, region, k, rwg_m, rwg_n, zmn) &
        bind(C, name="COMPUTE_ZMN_N_RWG_RWG")
      import :: mesh_data, quad_rule, rwg_record, c_double, c_int32_t, c_double_complex
      type(mesh_data), intent(in) :: mesh
      type(quad_rule), intent(in) :: rule
      real(c_double), intent(in) :: near_distance, k
      integer(c_int32_t), intent(in) :: region
      type(rwg_record), intent(in) :: rwg_m, rwg_n
      complex(c_double_complex), intent(out) :: zmn
    end subroutine

    ! L operator: Z = -jk [A + Phi], singularity extraction on near pairs.
    subroutine COMPUTE_ZMN_RWG_L_RWG(mesh, rule, near_distance, region, k, rwg_m, rwg_n, zmn) &
        bind(C, name="COMPUTE_ZMN_RWG_L_RWG")
      import :: mesh_data, quad_rule, rwg_record, c_double, c_int32_t, c_double_complex
      type(mesh_data), intent(in) :: mesh
      type(quad_rule), intent(in) :: rule
      real(c_double), intent(in) :: near_distance, k
      integer(c_int32_t), intent(in) :: region
      type(rwg_record), intent(in) :: rwg_m, rwg_n
      complex(c_double_complex), intent(out) :: zmn
    end subroutine

    ! K operator: identity term plus the gradient-of-Green double integral.
    subroutine COMPUTE_ZMN_RWG_K_RWG(mesh, rule, near_distance, region, k, rwg_m, rwg_n, zmn) &
        bind(C, name="COMPUTE_ZMN_RWG_K_RWG")
      import :: mesh_data, quad_rule, rwg_record, c_double, c_int32_t, c_double_complex
      type(mesh_data), intent(in) :: mesh
      type(quad_rule), intent(in) :: rule
      real(c_double), intent(in) :: near_distance, k
      integer(c_int32_t), intent(in) :: region
      type(rwg_record), intent(in) :: rwg_m, rwg_n
      complex(c_double_complex), intent(out) :: zmn
    end subroutine

    ! V = sum_T int_T f . pol e^{-jk k_dir.r} dS (eta not read).
    subroutine COMPUTE_VM_RWG_E_PLANEWAVE(mesh, rule, k, eta, rwg, pol, k_dir, vm) &
        bind(C, name="COMPUTE_VM_RWG_E_PLANEWAVE")
      import :: mesh_data, quad_rule, rwg_record, c_double, c_double_complex
      type(mesh_data), intent(in) :: mesh
      type(quad_rule), intent(in) :: rule
      real(c_double), intent(in) :: k, eta, pol(3), k_dir(3)
      type(rwg_record), intent(in) :: rwg
      complex(c_double_complex), intent(out) :: vm
    end subroutine

    ! V = (1/eta) sum_T int_T f . pol e^{-jk k_dir.r} dS.
    subroutine COMPUTE_VM_RWG_H_PLANEWAVE(mesh, rule, k, eta, rwg, pol, k_dir, vm) &
        bind(C, name="COMPUTE_VM_RWG_H_PLANEWAVE")
      import :: mesh_data, quad_rule, rwg_record, c_double, c_double_complex
      type(mesh_data), intent(in) :: mesh
      type(quad_rule), intent(in) :: rule
      real(c_double), intent(in) :: k, eta, pol(3), k_dir(3)
      type(rwg_record), intent(in) :: rwg
      complex(c_double_complex), intent(out) :: vm
    end subroutine

    ! Port set-up 3.0: weighted e x n and divergences at the count_far_test points.
    subroutine READ_WAVE_PORT_3_0(triangles, spare, rule, ports) bind(C, name="READ_WAVE_PORT_3_0")
      import :: triangle, quad_rule, wave_port_set, c_ptr
      type(triangle), intent(in) :: triangles(*)
      type(c_ptr), value :: spare
      type(quad_rule), intent(in) :: rule
      type(wave_port_set), intent(inout) :: ports
    end subroutine

    ! Port set-up 3.1: (e x n) x n at the count_near_test points.
    subroutine READ_WAVE_PORT_3_1(triangles, spare, rule, ports) bind(C, name="READ_WAVE_PORT_3_1")
      import :: triangle, quad_rule, wave_port_set, c_ptr
      type(triangle), intent(in) :: triangles(*)
      type(c_ptr), value :: spare
      type(quad_rule), intent(in) :: rule
      type(wave_port_set), intent(inout) :: ports
    end subroutine

    ! Port basis function f = -(n x e_t) of one mode at point r.
    subroutine WAV_BF_VEC_S(port, mode_no, mode_kind, m, n, r, f) bind(C, name="WAV_BF_VEC_S")
      import :: wave_port, c_double, c_int32_t
      type(wave_port), intent(in) :: port
      integer(c_int32_t), intent(in) :: mode_no, mode_kind, m, n
      real(c_double), intent(in) :: r(3)
      real(c_double), intent(out) :: f(3)
    end subroutine

    ! Surface divergence of the port basis function.
    subroutine WAV_BF_DIV_S(port, mode_no, mode_kind, m, n, r, div) bind(C, name="WAV_BF_DIV_S")
      import :: wave_port, c_double, c_int32_t
      type(wave_port), intent(in) :: port
      integer(c_int32_t), intent(in) :: mode_no, mode_kind, m, n
      real(c_double), intent(in) :: r(3)
      real(c_double), intent(out) :: div
    end subroutine

    ! N entry between an RWG testing and a port basis function.
    subroutine COMPUTE_ZMN_N_RWG_WAV(mesh, rule, ports, region, k, rwg_m, wav_n, zmn) &
        bind(C, name="COMPUTE_ZMN_N_RWG_WAV")
      import :: mesh_data, quad_rule, wave_port_set, rwg_record, wav_record, c_double, c_int32_t, c_double_complex
      type(mesh_data), intent(in) :: mesh
      type(quad_rule), intent(in) :: rule
      type(wave_port_set), intent(in) :: ports
      integer(c_int32_t), intent(in) :: region
      real(c_double), intent(in) :: k
      type(rwg_record), intent(in) :: rwg_m
      type(wav_record), intent(in) :: wav_n
      complex(c_double_complex), intent(out) :: zmn
    end subroutine

    ! N entry between a port testing and an RWG basis function.
    subroutine COMPUTE_ZMN_WAV_N_RWG(mesh, rule, ports, region, k, wav_m, rwg_n, zmn) &
        bind(C, name="COMPUTE_ZMN_WAV_N_RWG")
      import :: mesh_data, quad_rule, wave_port_set, rwg_record, wav_record, c_double, c_int32_t, c_double_complex
      type(mesh_data), intent(in) :: mesh
      type(quad_rule), intent(in) :: rule
      type(wave_port_set), intent(in) :: ports
      integer(c_int32_t), intent(in) :: region
      real(c_double), intent(in) :: k
      type(wav_record), intent(in) :: wav_m
      type(rwg_record), intent(in) :: rwg_n
      complex(c_double_complex), intent(out) :: zmn
    end subroutine

    ! L entry between an RWG testing and a port basis function.
    subroutine COMPUTE_ZMN_RWG_L_WAV(mesh, rule, ports, region, k, rwg_m, wav_n, zmn) &
        bind(C, name="COMPUTE_ZMN_RWG_L_WAV")
      import :: mesh_data, quad_rule, wave_port_set, rwg_record, wav_record, c_double, c_int32_t, c_double_complex
      type(mesh_data), intent(in) :: mesh
      type(quad_rule), intent(in) :: rule
      type(wave_port_set), intent(in) :: ports
      integer(c_int32_t), intent(in) :: region
      real(c_double), intent(in) :: k
      type(rwg_record), intent(in) :: rwg_m
      type(wav_record), intent(in) :: wav_n
      complex(c_double_complex), intent(out) :: zmn
    end subroutine

    ! K entry between an RWG testing and a port basis function.
    subroutine COMPUTE_ZMN_RWG_K_WAV(mesh, rule, ports, region, k, rwg_m, wav_n, zmn) &
        bind(C, name="COMPUTE_ZMN_RWG_K_WAV")
      import :: mesh_data, quad_rule, wave_port_set, rwg_record, wav_record, c_double, c_int32_t, c_double_complex
      type(mesh_data), intent(in) :: mesh
      type(quad_rule), intent(in) :: rule
      type(wave_port_set), intent(in) :: ports
      integer(c_int32_t), intent(in) :: region
      real(c_double), intent(in) :: k
      type(rwg_record), intent(in) :: rwg_m
      type(wav_record), intent(in) :: wav_n
      complex(c_double_complex), intent(out) :: zmn
    end subroutine

    ! A block of L entries between RWG functions.
    subroutine SIE_BLOCK_ZMN_RWG_L_RWG(mesh, rule, near_distance, region, k, rwg, test_count, test, &
                                       basis_count, basis, z, ld, threads) bind(C, name="SIE_BLOCK_ZMN_RWG_L_RWG")
      import :: mesh_data, quad_rule, rwg_record, c_double, c_int32_t, c_int64_t, c_double_complex
      type(mesh_data), intent(in) :: mesh
      type(quad_rule), intent(in) :: rule
      real(c_double), intent(in) :: near_distance, k
      integer(c_int32_t), intent(in) :: region, test_count, test(*), basis_count, basis(*), threads
      type(rwg_record), intent(in) :: rwg(*)
      integer(c_int64_t), intent(in) :: ld
      complex(c_double_complex), intent(out) :: z(ld, *)
    end subroutine

    ! The L entries of one list of RWG functions against itself, exactly
    ! symmetric: z(i, j) for i >= j only (the upper triangle is not written).
    subroutine SIE_BLOCK_ZMN_RWG_L_RWG_SYM(mesh, rule, near_distance, region, k, rwg, count, functions, &
                                           z, ld, threads) bind(C, name="SIE_BLOCK_ZMN_RWG_L_RWG_SYM")
      import :: mesh_data, quad_rule, rwg_record, c_double, c_int32_t, c_int64_t, c_double_complex
      type(mesh_data), intent(in) :: mesh
      type(quad_rule), intent(in) :: rule
      real(c_double), intent(in) :: near_distance, k
      integer(c_int32_t), intent(in) :: region, count, functions(*), threads
      type(rwg_record), intent(in) :: rwg(*)
      integer(c_int64_t), intent(in) :: ld
      complex(c_double_complex), intent(inout) :: z(ld, *)
    end subroutine

    ! A block of K entries between RWG functions.
    subroutine SIE_BLOCK_ZMN_RWG_K_RWG(mesh, rule, near_distance, region, k, rwg, test_count, test, &
                                       basis_count, basis, z, ld, threads) bind(C, name="SIE_BLOCK_ZMN_RWG_K_RWG")
      import :: mesh_data, quad_rule, rwg_record, c_double, c_int32_t, c_int64_t, c_double_complex
      type(mesh_data), intent(in) :: mesh
      type(quad_rule), intent(in) :: rule
      real(c_double), intent(in) :: near_distance, k
      integer(c_int32_t), intent(in) :: region, test_count, test(*), basis_count, basis(*), threads
      type(rwg_record), intent(in) :: rwg(*)
      integer(c_int64_t), intent(in) :: ld
      complex(c_double_complex), intent(out) :: z(ld, *)
    end subroutine

    ! A block of N entries between RWG functions.
    subroutine SIE_BLOCK_ZMN_N_RWG_RWG(mesh, rule, near_distance, region, k, rwg, test_count, test, &
                                       basis_count, basis, z, ld, threads) bind(C, name="SIE_BLOCK_ZMN_N_RWG_RWG")
      import :: mesh_data, quad_rule, rwg_record, c_double, c_int32_t, c_int64_t, c_double_complex
      type(mesh_data), intent(in) :: mesh
      type(quad_rule), intent(in) :: rule
      real(c_double), intent(in) :: near_distance, k
      integer(c_int32_t), intent(in) :: region, test_count, test(*), basis_count, basis(*), threads
      type(rwg_record), intent(in) :: rwg(*)
      integer(c_int64_t), intent(in) :: ld
      complex(c_double_complex), intent(out) :: z(ld, *)
    end subroutine

    ! A block of L entries, RWG testing and port basis functions.
    subroutine SIE_BLOCK_ZMN_RWG_L_WAV(mesh, rule, ports, region, k, rwg, test_count, test, wav, basis_count, basis, &
                      z, ld, threads) bind(C, name="SIE_BLOCK_ZMN_RWG_L_WAV")
      import :: mesh_data, quad_rule, wave_port_set, rwg_record, wav_record, c_double, c_int32_t, c_int64_t, &
                c_double_complex
      type(mesh_data), intent(in) :: mesh
      type(quad_rule), intent(in) :: rule
      type(wave_port_set), intent(in) :: ports
      integer(c_int32_t), intent(in) :: region, test_count, test(*), basis_count, basis(*), threads
      real(c_double), intent(in) :: k
      type(rwg_record), intent(in) :: rwg(*)
      type(wav_record), intent(in) :: wav(*)
      integer(c_int64_t), intent(in) :: ld
      complex(c_double_complex), intent(out) :: z(ld, *)
    end subroutine

    ! A block of K entries, RWG testing and port basis functions.
    subroutine SIE_BLOCK_ZMN_RWG_K_WAV(mesh, rule, ports, region, k, rwg, test_count, test, wav, basis_count, basis, &
                      z, ld, threads) bind(C, name="SIE_BLOCK_ZMN_RWG_K_WAV")
      import :: mesh_data, quad_rule, wave_port_set, rwg_record, wav_record, c_double, c_int32_t, c_int64_t, &
                c_double_complex
      type(mesh_data), intent(in) :: mesh
      type(quad_rule), intent(in) :: rule
      type(wave_port_set), intent(in) :: ports
      integer(c_int32_t), intent(in) :: region, test_count, test(*), basis_count, basis(*), threads
      real(c_double), intent(in) :: k
      type(rwg_record), intent(in) :: rwg(*)
      type(wav_record), intent(in) :: wav(*)
      integer(c_int64_t), intent(in) :: ld
      complex(c_double_complex), intent(out) :: z(ld, *)
    end subroutine

    ! A block of N entries, RWG testing and port basis functions.
    subroutine SIE_BLOCK_ZMN_N_RWG_WAV(mesh, rule, ports, region, k, rwg, test_count, test, wav, basis_count, basis, &
                      z, ld, threads) bind(C, name="SIE_BLOCK_ZMN_N_RWG_WAV")
      import :: mesh_data, quad_rule, wave_port_set, rwg_record, wav_record, c_double, c_int32_t, c_int64_t, &
                c_double_complex
      type(mesh_data), intent(in) :: mesh
      type(quad_rule), intent(in) :: rule
      type(wave_port_set), intent(in) :: ports
      integer(c_int32_t), intent(in) :: region, test_count, test(*), basis_count, basis(*), threads
      real(c_double), intent(in) :: k
      type(rwg_record), intent(in) :: rwg(*)
      type(wav_record), intent(in) :: wav(*)
      integer(c_int64_t), intent(in) :: ld
      complex(c_double_complex), intent(out) :: z(ld, *)
    end subroutine

    ! A block of N entries, port testing and RWG basis functions.
    subroutine SIE_BLOCK_ZMN_WAV_N_RWG(mesh, rule, ports, region, k, wav, test_count, test, rwg, basis_count, basis, &
                      z, ld, threads) bind(C, name="SIE_BLOCK_ZMN_WAV_N_RWG")
      import :: mesh_data, quad_rule, wave_port_set, rwg_record, wav_record, c_double, c_int32_t, c_int64_t, &
                c_double_complex
      type(mesh_data), intent(in) :: mesh
      type(quad_rule), intent(in) :: rule
      type(wave_port_set), intent(in) :: ports
      integer(c_int32_t), intent(in) :: region, test_count, test(*), basis_count, basis(*), threads
      real(c_double), intent(in) :: k
      type(wav_record), intent(in) :: wav(*)
      type(rwg_record), intent(in) :: rwg(*)
      integer(c_int64_t), intent(in) :: ld
      complex(c_double_complex), intent(out) :: z(ld, *)
    end subroutine

    ! A block of L entries between port functions (test and basis both
    ! positions in wav).
    subroutine SIE_BLOCK_ZMN_WAV_L_WAV(mesh, rule, ports, region, k, wav, test_count, test, basis_count, basis, &
                      z, ld, threads) bind(C, name="SIE_BLOCK_ZMN_WAV_L_WAV")
      import :: mesh_data, quad_rule, wave_port_set, wav_record, c_double, c_int32_t, c_int64_t, c_double_complex
      type(mesh_data), intent(in) :: mesh
      type(quad_rule), intent(in) :: rule
      type(wave_port_set), intent(in) :: ports
      integer(c_int32_t), intent(in) :: region, test_count, test(*), basis_count, basis(*), threads
      real(c_double), intent(in) :: k
      type(wav_record), intent(in) :: wav(*)
      integer(c_int64_t), intent(in) :: ld
      complex(c_double_complex), intent(out) :: z(ld, *)
    end subroutine

    ! Plane-wave E excitation of many RWG testing functions.
    subroutine SIE_BLOCK_VM_RWG_E_PLANEWAVE(mesh, rule, k, eta, rwg, test_count, test, pol, k_dir, vm, threads) &
        bind(C, name="SIE_BLOCK_VM_RWG_E_PLANEWAVE")
      import :: mesh_data, quad_rule, rwg_record, c_double, c_int32_t, c_double_complex
      type(mesh_data), intent(in) :: mesh
      type(quad_rule), intent(in) :: rule
      real(c_double), intent(in) :: k, eta, pol(3), k_dir(3)
      type(rwg_record), intent(in) :: rwg(*)
      integer(c_int32_t), intent(in) :: test_count, test(*), threads
      complex(c_double_complex), intent(out) :: vm(*)
    end subroutine

    ! Plane-wave H excitation of many RWG testing functions.
    subroutine SIE_BLOCK_VM_RWG_H_PLANEWAVE(mesh, rule, k, eta, rwg, test_count, test, pol, k_dir, vm, threads) &
        bind(C, name="SIE_BLOCK_VM_RWG_H_PLANEWAVE")
      import :: mesh_data, quad_rule, rwg_record, c_double, c_int32_t, c_double_complex
      type(mesh_data), intent(in) :: mesh
      type(quad_rule), intent(in) :: rule
      real(c_double), intent(in) :: k, eta, pol(3), k_dir(3)
      type(rwg_record), intent(in) :: rwg(*)
      integer(c_int32_t), intent(in) :: test_count, test(*), threads
      complex(c_double_complex), intent(out) :: vm(*)
    end subroutine

    ! A block of the K operator tested with n x f_m (the MFIE operator).
    subroutine SIE_BLOCK_ZMN_NXRWG_K_RWG(mesh, rule, near_distance, region, k, rwg, test_count, test, &
                                         basis_count, basis, z, ld, threads) bind(C, name="SIE_BLOCK_ZMN_NXRWG_K_RWG")
      import :: mesh_data, quad_rule, rwg_record, c_double, c_int32_t, c_int64_t, c_double_complex
      type(mesh_data), intent(in) :: mesh
      type(quad_rule), intent(in) :: rule
      real(c_double), intent(in) :: near_distance, k
      integer(c_int32_t), intent(in) :: region, test_count, test(*), basis_count, basis(*), threads
      type(rwg_record), intent(in) :: rwg(*)
      integer(c_int64_t), intent(in) :: ld
      complex(c_double_complex), intent(out) :: z(ld, *)
    end subroutine

    ! Plane-wave n x H excitation of many RWG testing functions (the MFIE's).
    subroutine SIE_BLOCK_VM_NXRWG_H_PLANEWAVE(mesh, rule, k, eta, rwg, test_count, test, pol, k_dir, vm, threads) &
        bind(C, name="SIE_BLOCK_VM_NXRWG_H_PLANEWAVE")
      import :: mesh_data, quad_rule, rwg_record, c_double, c_int32_t, c_double_complex
      type(mesh_data), intent(in) :: mesh
      type(quad_rule), intent(in) :: rule
      real(c_double), intent(in) :: k, eta, pol(3), k_dir(3)
      type(rwg_record), intent(in) :: rwg(*)
      integer(c_int32_t), intent(in) :: test_count, test(*), threads
      complex(c_double_complex), intent(out) :: vm(*)
    end subroutine

    ! A block of the K operator tested with combinations of RWG functions on
    ! a refinement of the mesh (the MFIE tested with dual functions): the
    ! terms of testing function i are test_start(i) .. test_start(i + 1) - 1
    ! of test_function and test_coefficient; parent(t) is the unrefined
    ! triangle holding triangle t (t counted from the lower bound).
    subroutine SIE_BLOCK_ZMN_CRWG_K_RWG(mesh, rule, near_distance, refined_near_distance, region, k, rwg, parent, &
                                        test_count, test_start, test_function, test_coefficient, basis_count, basis, &
                                        z, ld, threads) bind(C, name="SIE_BLOCK_ZMN_CRWG_K_RWG")
      import :: mesh_data, quad_rule, rwg_record, c_double, c_int32_t, c_int64_t, c_double_complex
      type(mesh_data), intent(in) :: mesh
      type(quad_rule), intent(in) :: rule
      real(c_double), intent(in) :: near_distance, refined_near_distance, k, test_coefficient(*)
      integer(c_int32_t), intent(in) :: region, parent(*), test_count, test_start(*), test_function(*)
      integer(c_int32_t), intent(in) :: basis_count, basis(*), threads
      type(rwg_record), intent(in) :: rwg(*)
      integer(c_int64_t), intent(in) :: ld
      complex(c_double_complex), intent(out) :: z(ld, *)
    end subroutine

    ! The per-mesh part of SIE_BLOCK_ZMN_CRWG_K_RWG for testing functions
    ! 1 .. test_count, built once: setup receives an opaque handle
    ! (c_null_ptr if it could not be built). mesh, rule, rwg and parent are
    ! kept by address: give them the target attribute and keep them while
    ! the handle lives.
    subroutine SIE_BLOCK_CRWG_K_RWG_SETUP_CREATE(mesh, rule, near_distance, refined_near_distance, rwg, parent, &
                                                 test_count, test_start, test_function, test_coefficient, setup) &
                                                 bind(C, name="SIE_BLOCK_CRWG_K_RWG_SETUP_CREATE")
      import :: mesh_data, quad_rule, rwg_record, c_double, c_int32_t, c_ptr
      type(mesh_data), intent(in) :: mesh
      type(quad_rule), intent(in) :: rule
      real(c_double), intent(in) :: near_distance, refined_near_distance, test_coefficient(*)
      type(rwg_record), intent(in) :: rwg(*)
      integer(c_int32_t), intent(in) :: parent(*), test_count, test_start(*), test_function(*)
      type(c_ptr), intent(out) :: setup
    end subroutine

    ! Frees the handle and sets it to c_null_ptr.
    subroutine SIE_BLOCK_CRWG_K_RWG_SETUP_DESTROY(setup) bind(C, name="SIE_BLOCK_CRWG_K_RWG_SETUP_DESTROY")
      import :: c_ptr
      type(c_ptr), intent(inout) :: setup
    end subroutine

    ! z(i, j) = K(b_test(i), f_basis(j)) on the setup's mesh: test are the
    ! setup's testing functions (from 1), basis positions in its rwg.
    subroutine SIE_BLOCK_ZMN_CRWG_K_RWG_SETUP(setup, region, k, test_count, test, basis_count, basis, z, ld, threads) &
                                              bind(C, name="SIE_BLOCK_ZMN_CRWG_K_RWG_SETUP")
      import :: c_ptr, c_double, c_int32_t, c_int64_t, c_double_complex
      type(c_ptr), value :: setup
      real(c_double), intent(in) :: k
      integer(c_int32_t), intent(in) :: region, test_count, test(*), basis_count, basis(*), threads
      integer(c_int64_t), intent(in) :: ld
      complex(c_double_complex), intent(out) :: z(ld, *)
    end subroutine
  end interface

  ! sie_describe(descriptor, array): the host-layout descriptor of a Fortran
  ! array of any lower bounds and strides (rank 1 to 3 of real(c_double),
  ! rank 1 and 2 of integer(c_int32_t), rank 1 of the records).
  public :: sie_describe
  interface sie_describe
    module procedure describe_real64_1d, describe_real64_2d, describe_real64_3d, describe_int32_1d, describe_int32_2d, &
                     describe_triangle_1d, describe_wave_port_1d, describe_port_basis_samples_1d, &
                     describe_port_field_samples_1d
  end interface

contains

  ! The address of an element as an integer, for byte strides.
  function address_of(p) result(a)
    type(c_ptr), intent(in) :: p
    integer(c_intptr_t) :: a
    a = transfer(p, a)
  end function

  ! One dimension of a descriptor: extent, lower bound, and the byte stride
  ! address(next) - address(first) between the first element and the next
  ! one along the dimension; where there is no next one (extent 0 or 1) the
  ! stride of a contiguous array, dense_stride, is written (it is never
  ! used to reach an element).
  function dimension_of(extent, lower_bound, first, next, dense_stride) result(d)
    integer, intent(in) :: extent, lower_bound
    type(c_ptr), intent(in) :: first, next
    integer(c_int64_t), intent(in) :: dense_stride
    type(array_dimension) :: d
    d%extent = extent
    d%lower_bound = lower_bound
    if (extent > 1) then
      d%stride = int(address_of(next) - address_of(first), c_int64_t)
    else
      d%stride = dense_stride
    end if
  end function

  subroutine describe_real64_1d(descriptor, a)
    type(array_descriptor_1d), intent(out) :: descriptor
    real(c_double), pointer, intent(in) :: a(:)
    integer :: l(1), u(1), d
    integer(c_int64_t) :: dense_stride
    l = lbound(a)
    u = ubound(a)
    descriptor%element_length = storage_size(a) / 8
    descriptor%offset = 0
    descriptor%flags = 0
    descriptor%rank = 1
    descriptor%reserved = 0
    dense_stride = descriptor%element_length
    if (size(a) == 0) then
      descriptor%base = c_null_ptr
      do d = 1, 1
        descriptor%dim(d) = array_dimension(size(a, d), dense_stride, l(d))
        dense_stride = dense_stride * size(a, d)
      end do
      return
    end if
    descriptor%base = c_loc(a(l(1)))
    descriptor%dim(1) = dimension_of(size(a, 1), l(1), c_loc(a(l(1))), c_loc(a(min(l(1) + 1, u(1)))), &
                                     dense_stride)
  end subroutine

  subroutine describe_real64_2d(descriptor, a)
    type(array_descriptor_2d), intent(out) :: descriptor
    real(c_double), pointer, intent(in) :: a(:, :)
    integer :: l(2), u(2), d
    integer(c_int64_t) :: dense_stride
    l = lbound(a)
    u = ubound(a)
    descriptor%element_length = storage_size(a) / 8
    descriptor%offset = 0
    descriptor%flags = 0
    descriptor%rank = 2
    descriptor%reserved = 0
    dense_stride = descriptor%element_length
    if (size(a) == 0) then
      descriptor%base = c_null_ptr
      do d = 1, 2
        descriptor%dim(d) = array_dimension(size(a, d), dense_stride, l(d))
        dense_stride = dense_stride * size(a, d)
      end do
      return
    end if
    descriptor%base = c_loc(a(l(1), l(2)))
    descriptor%dim(1) = dimension_of(size(a, 1), l(1), c_loc(a(l(1), l(2))), c_loc(a(min(l(1) + 1, u(1)), l(2))), &
                                     dense_stride)
    dense_stride = dense_stride * size(a, 1)
    descriptor%dim(2) = dimension_of(size(a, 2), l(2), c_loc(a(l(1), l(2))), c_loc(a(l(1), min(l(2) + 1, u(2)))), &
                                     dense_stride)
  end subroutine

  subroutine describe_real64_3d(descriptor, a)
    type(array_descriptor_3d), intent(out) :: descriptor
    real(c_double), pointer, intent(in) :: a(:, :, :)
    integer :: l(3), u(3), d
    integer(c_int64_t) :: dense_stride
    l = lbound(a)
    u = ubound(a)
    descriptor%element_length = storage_size(a) / 8
    descriptor%offset = 0
    descriptor%flags = 0
    descriptor%rank = 3
    descriptor%reserved = 0
    dense_stride = descriptor%element_length
    if (size(a) == 0) then
      descriptor%base = c_null_ptr
      do d = 1, 3
        descriptor%dim(d) = array_dimension(size(a, d), dense_stride, l(d))
        dense_stride = dense_stride * size(a, d)
      end do
      return
    end if
    descriptor%base = c_loc(a(l(1), l(2), l(3)))
    descriptor%dim(1) = dimension_of(size(a, 1), l(1), &
                                     c_loc(a(l(1), l(2), l(3))), c_loc(a(min(l(1) + 1, u(1)), l(2), l(3))), &
                                     dense_stride)
    dense_stride = dense_stride * size(a, 1)
    descriptor%dim(2) = dimension_of(size(a, 2), l(2), &
                                     c_loc(a(l(1), l(2), l(3))), c_loc(a(l(1), min(l(2) + 1, u(2)), l(3))), &
                                     dense_stride)
    dense_stride = dense_stride * size(a, 2)
    descriptor%dim(3) = dimension_of(size(a, 3), l(3), &
                                     c_loc(a(l(1), l(2), l(3))), c_loc(a(l(1), l(2), min(l(3) + 1, u(3)))), &
                                     dense_stride)
  end subroutine

  subroutine describe_int32_1d(descriptor, a)
    type(array_descriptor_1d), intent(out) :: descriptor
    integer(c_int32_t), pointer, intent(in) :: a(:)
    integer :: l(1), u(1), d
    integer(c_int64_t) :: dense_stride
    l = lbound(a)
    u = ubound(a)
    descriptor%element_length = storage_size(a) / 8
    descriptor%offset = 0
    descriptor%flags = 0
    descriptor%rank = 1
    descriptor%reserved = 0
    dense_stride = descriptor%element_length
    if (size(a) == 0) then
      descriptor%base = c_null_ptr
      do d = 1, 1
        descriptor%dim(d) = array_dimension(size(a, d), dense_stride, l(d))
        dense_stride = dense_stride * size(a, d)
      end do
      return
    end if
    descriptor%base = c_loc(a(l(1)))
    descriptor%dim(1) = dimension_of(size(a, 1), l(1), c_loc(a(l(1))), c_loc(a(min(l(1) + 1, u(1)))), &
                                     dense_stride)
  end subroutine

  subroutine describe_int32_2d(descriptor, a)
    type(array_descriptor_2d), intent(out) :: descriptor
    integer(c_int32_t), pointer, intent(in) :: a(:, :)
    integer :: l(2), u(2), d
    integer(c_int64_t) :: dense_stride
    l = lbound(a)
    u = ubound(a)
    descriptor%element_length = storage_size(a) / 8
    descriptor%offset = 0
    descriptor%flags = 0
    descriptor%rank = 2
    descriptor%reserved = 0
    dense_stride = descriptor%element_length
    if (size(a) == 0) then
      descriptor%base = c_null_ptr
      do d = 1, 2
        descriptor%dim(d) = array_dimension(size(a, d), dense_stride, l(d))
        dense_stride = dense_stride * size(a, d)
      end do
      return
    end if
    descriptor%base = c_loc(a(l(1), l(2)))
    descriptor%dim(1) = dimension_of(size(a, 1), l(1), c_loc(a(l(1), l(2))), c_loc(a(min(l(1) + 1, u(1)), l(2))), &
                                     dense_stride)
    dense_stride = dense_stride * size(a, 1)
    descriptor%dim(2) = dimension_of(size(a, 2), l(2), c_loc(a(l(1), l(2))), c_loc(a(l(1), min(l(2) + 1, u(2)))), &
                                     dense_stride)
  end subroutine

  subroutine describe_triangle_1d(descriptor, a)
    type(array_descriptor_1d), intent(out) :: descriptor
    type(triangle), pointer, intent(in) :: a(:)
    integer :: l(1), u(1), d
    integer(c_int64_t) :: dense_stride
    l = lbound(a)
    u = ubound(a)
    descriptor%element_length = storage_size(a) / 8
    descriptor%offset = 0
    descriptor%flags = 0
    descriptor%rank = 1
    descriptor%reserved = 0
    dense_stride = descriptor%element_length
    if (size(a) == 0) then
      descriptor%base = c_null_ptr
      do d = 1, 1
        descriptor%dim(d) = array_dimension(size(a, d), dense_stride, l(d))
        dense_stride = dense_stride * size(a, d)
      end do
      return
    end if
    descriptor%base = c_loc(a(l(1)))
    descriptor%dim(1) = dimension_of(size(a, 1), l(1), c_loc(a(l(1))), c_loc(a(min(l(1) + 1, u(1)))), &
                                     dense_stride)
  end subroutine

  subroutine describe_wave_port_1d(descriptor, a)
    type(array_descriptor_1d), intent(out) :: descriptor
    type(wave_port), pointer, intent(in) :: a(:)
    integer :: l(1), u(1), d
    integer(c_int64_t) :: dense_stride
    l = lbound(a)
    u = ubound(a)
    descriptor%element_length = storage_size(a) / 8
    descriptor%offset = 0
    descriptor%flags = 0
    descriptor%rank = 1
    descriptor%reserved = 0
    dense_stride = descriptor%element_length
    if (size(a) == 0) then
      descriptor%base = c_null_ptr
      do d = 1, 1
        descriptor%dim(d) = array_dimension(size(a, d), dense_stride, l(d))
        dense_stride = dense_stride * size(a, d)
      end do
      return
    end if
    descriptor%base = c_loc(a(l(1)))
    descriptor%dim(1) = dimension_of(size(a, 1), l(1), c_loc(a(l(1))), c_loc(a(min(l(1) + 1, u(1)))), &
                                     dense_stride)
  end subroutine

  subroutine describe_port_basis_samples_1d(descriptor, a)
    type(array_descriptor_1d), intent(out) :: descriptor
    type(port_basis_samples), pointer, intent(in) :: a(:)
    integer :: l(1), u(1), d
    integer(c_int64_t) :: dense_stride
    l = lbound(a)
    u = ubound(a)
    descriptor%element_length = storage_size(a) / 8
    descriptor%offset = 0
    descriptor%flags = 0
    descriptor%rank = 1
    descriptor%reserved = 0
    dense_stride = descriptor%element_length
    if (size(a) == 0) then
      descriptor%base = c_null_ptr
      do d = 1, 1
        descriptor%dim(d) = array_dimension(size(a, d), dense_stride, l(d))
        dense_stride = dense_stride * size(a, d)
      end do
      return
    end if
    descriptor%base = c_loc(a(l(1)))
    descriptor%dim(1) = dimension_of(size(a, 1), l(1), c_loc(a(l(1))), c_loc(a(min(l(1) + 1, u(1)))), &
                                     dense_stride)
  end subroutine

  subroutine describe_port_field_samples_1d(descriptor, a)
    type(array_descriptor_1d), intent(out) :: descriptor
    type(port_field_samples), pointer, intent(in) :: a(:)
    integer :: l(1), u(1), d
    integer(c_int64_t) :: dense_stride
    l = lbound(a)
    u = ubound(a)
    descriptor%element_length = storage_size(a) / 8
    descriptor%offset = 0
    descriptor%flags = 0
    descriptor%rank = 1
    descriptor%reserved = 0
    dense_stride = descriptor%element_length
    if (size(a) == 0) then
      descriptor%base = c_null_ptr
      do d = 1, 1
        descriptor%dim(d) = array_dimension(size(a, d), dense_stride, l(d))
        dense_stride = dense_stride * size(a, d)
      end do
      return
    end if
    descriptor%base = c_loc(a(l(1)))
    descriptor%dim(1) = dimension_of(size(a, 1), l(1), c_loc(a(l(1))), c_loc(a(min(l(1) + 1, u(1)))), &
                                     dense_stride)
  end subroutine

end module siekernels
