! A Fortran host: backscatter of a perfectly conducting sphere by the EFIE.
!
!   sphere_rcs mesh.msh k near_distance [matrix.bin]
!
! Reads a triangulated sphere from a Gmsh file (ASCII format 2.2), builds
! the library's records with the siekernels module, fills the EFIE matrix
! L_mn with COMPUTE_ZMN_RWG_L_RWG and the excitation V_m with
! COMPUTE_VM_RWG_E_PLANEWAVE for the plane wave travelling along +z with E
! along x, solves sum_n S_mn j_n = -V_m / eta, S = (L + L^T) / 2, with
! LAPACK's zgesv and
! prints the backscatter RCS
!   sigma = k^2 eta^2 / (4 pi) |N - (r^.N) r^|^2,  N = int J e^{j k r^.r'} dS',
! at r^ = -z (Balanis, Advanced Engineering Electromagnetics, ch. 6).
! With a fourth argument it also writes the matrix: its order (int32),
! then the entries column by column (complex(c_double)).
!
! The node table counts from 0 (nodes(0:, 1:3)) and so do the edge
! lengths (edge_length(0:)): the library takes every index against the
! lower bounds of the descriptors sie_describe writes.
program sphere_rcs
  use, intrinsic :: iso_c_binding
  use, intrinsic :: iso_fortran_env, only: error_unit
  use siekernels
  use triangle_rules, only: triangle_rule
  implicit none

  real(c_double), parameter :: pi = 3.141592653589793238462643383279502884_c_double
  real(c_double), parameter :: free_space_impedance = 376.730313668_c_double  ! mu0 c (ohm)
  ! Rule counts: far and near pairs of triangles, and the far-field samples.
  integer(c_int32_t), parameter :: far_count = 3, near_count = 7, farfield_count = 13

  ! Ends the process with a status and nothing more on its outputs (STOP
  ! would add a line of its own): the C library's exit.
  interface
    subroutine exit_process(status) bind(C, name="exit")
      import :: c_int
      integer(c_int), value :: status
    end subroutine
  end interface

  ! The mesh as read.
  real(c_double), allocatable, target :: nodes(:, :)     ! (0:node_count-1, 1:3)
  integer, allocatable :: corners(:, :)                  ! (1:3, triangle): node numbers
  integer, allocatable :: region(:)
  ! The records.
  type(mesh_data), target :: mesh
  type(triangle), allocatable, target :: triangles(:)
  real(c_double), allocatable, target :: edge_length(:)  ! (0:edge_count-1)
  type(rwg_record), allocatable :: rwg(:)
  type(quad_rule), target :: rule
  real(c_double), allocatable, target :: weight(:, :), bary_1(:, :), bary_2(:, :), bary_3(:, :)
  real(c_double), allocatable, target :: points_far(:, :, :), points_near(:, :, :)
  ! The system.
  complex(c_double_complex), allocatable :: z(:, :), rhs(:)
  integer, allocatable :: pivots(:)
  real(c_double) :: k, near_distance, eta, sigma
  integer :: unknowns, info, unit
  character(len=512) :: mesh_file, matrix_file, text
  integer :: m, n

  if (command_argument_count() < 3) then
    write (error_unit, "(a)") "usage: sphere_rcs mesh.msh k near_distance [matrix.bin]"
    call exit_process(2)
  end if
  call get_command_argument(1, mesh_file)
  call get_command_argument(2, text)
  read (text, *, iostat=info) k
  if (info /= 0 .or. .not. (k > 0)) call fail("k: expected a positive wavenumber, got " // trim(text))
  call get_command_argument(3, text)
  read (text, *, iostat=info) near_distance
  if (info /= 0 .or. .not. (near_distance >= 0)) call fail("near_distance: expected a distance, got " // trim(text))
  matrix_file = ""
  if (command_argument_count() >= 4) call get_command_argument(4, matrix_file)
  eta = free_space_impedance

  call read_gmsh_22(trim(mesh_file), nodes, corners, region)
  call build_mesh_records()
  call build_quadrature_tables()
  unknowns = size(rwg)

  allocate (z(unknowns, unknowns), rhs(unknowns), pivots(unknowns))
  do n = 1, unknowns
    do m = 1, unknowns
      call COMPUTE_ZMN_RWG_L_RWG(mesh, rule, near_distance, 1_c_int32_t, k, rwg(m), rwg(n), z(m, n))
    end do
  end do
  do m = 1, unknowns
    call COMPUTE_VM_RWG_E_PLANEWAVE(mesh, rule, k, eta, rwg(m), [1.0_c_double, 0.0_c_double, 0.0_c_double], &
                                    [0.0_c_double, 0.0_c_double, 1.0_c_double], rhs(m))
  end do
  rhs = -rhs / eta

  if (len_trim(matrix_file) > 0) then
    open (newunit=unit, file=trim(matrix_file), access="stream", form="unformatted", status="replace")
    write (unit) int(unknowns, c_int32_t), z
    close (unit)
  end if

  ! sie-scatter solves the EFIE exactly symmetric, each near pair of
  ! triangles averaged over both orders; with the same far rule on both
  ! sides that is the mean of L and its transpose.
  z = 0.5_c_double * (z + transpose(z))
  call zgesv(unknowns, 1, z, unknowns, pivots, rhs, unknowns, info)
  if (info /= 0) then
    write (error_unit, "(a, i0)") "sphere_rcs: the EFIE matrix is singular, zgesv info = ", info
    call exit_process(1)
  end if

  sigma = backscatter_rcs(rhs)
  write (*, "(a, i0, a, i0, a)") "sphere_rcs: ", size(triangles), " triangles, ", unknowns, " unknowns"
  write (*, "(a, es25.17)") "backscatter_rcs_m2 = ", sigma
  deallocate (nodes, corners, region, triangles, edge_length, rwg, weight, bary_1, bary_2, bary_3, points_far, &
              points_near, z, rhs, pivots)

contains

  ! Gmsh ASCII 2.2: $Nodes (tag x y z) and the three-node triangles of
  ! $Elements (tag 2 tag_count physical ... n1 n2 n3); a triangle's region
  ! is its first tag. Nodes are numbered from 0 in file order.
  subroutine read_gmsh_22(path, xyz, tri_nodes, tri_region)
    character(len=*), intent(in) :: path
    real(c_double), allocatable, intent(out) :: xyz(:, :)
    integer, allocatable, intent(out) :: tri_nodes(:, :), tri_region(:)
    integer :: file, status, count, i, tag, kind, tag_count, triangle_count, max_tag
    integer, allocatable :: node_of_tag(:), element(:)
    character(len=256) :: line
    real(c_double) :: p(3)
    integer :: tags(64)

    open (newunit=file, file=path, status="old", action="read", iostat=status)
    if (status /= 0) call fail("cannot open " // path)
    do
      read (file, "(a)", iostat=status) line
      if (status /= 0) exit
      if (trim(line) == "$Nodes") then
        read (file, *) count
        allocate (xyz(0:count - 1, 3), element(count))
        do i = 0, count - 1
          read (file, *) tag, p
          xyz(i, :) = p
          element(i + 1) = tag
        end do
        max_tag = maxval(element)
        allocate (node_of_tag(max_tag))
        node_of_tag = -1
        do i = 1, count
          node_of_tag(element(i)) = i - 1
        end do
      else if (trim(line) == "$Elements") then
        if (.not. allocated(node_of_tag)) call fail(path // ": $Elements before $Nodes")
        read (file, *) count
        allocate (tri_nodes(3, count), tri_region(count))
        triangle_count = 0
        do i = 1, count
          read (file, "(a)") line
          read (line, *) tag, kind, tag_count
          if (kind /= 2) cycle
          read (line, *) tag, kind, tag_count, tags(1:tag_count), tags(tag_count + 1:tag_count + 3)
          triangle_count = triangle_count + 1
          tri_nodes(:, triangle_count) = node_of_tag(tags(tag_count + 1:tag_count + 3))
          tri_region(triangle_count) = 1
          if (tag_count > 0) tri_region(triangle_count) = tags(1)
        end do
        tri_nodes = tri_nodes(:, 1:triangle_count)
        tri_region = tri_region(1:triangle_count)
      end if
    end do
    close (file)
    if (.not. allocated(tri_nodes)) call fail(path // ": no $Elements section")
  end subroutine

  ! MESH_DATA with its node table, TRIANGLE table and edge lengths, and
  ! the RWG functions of the edges shared by two triangles, in the order in
  ! which the edges first appear (triangle by triangle, edge i from vertex
  ! i to vertex i+1); T+ is the triangle met first.
  subroutine build_mesh_records()
    integer :: t, i, a, b, e, edge_count
    integer, allocatable :: edge_nodes(:, :), edge_triangles(:, :), edge_uses(:), first_edge(:), next_edge(:)

    allocate (triangles(size(corners, 2)))
    do t = 1, size(corners, 2)
      call fill_triangle(triangles(t), nodes(corners(1, t), :), nodes(corners(2, t), :), nodes(corners(3, t), :), &
                         region(t))
    end do

    ! Edges by their lower node: a list per node of the edges starting there.
    allocate (edge_nodes(2, 3 * size(corners, 2)), edge_triangles(2, 3 * size(corners, 2)))
    allocate (edge_uses(3 * size(corners, 2)), next_edge(3 * size(corners, 2)))
    allocate (first_edge(0:size(nodes, 1) - 1))
    first_edge = 0
    edge_count = 0
    do t = 1, size(corners, 2)
      do i = 1, 3
        a = min(corners(i, t), corners(mod(i, 3) + 1, t))
        b = max(corners(i, t), corners(mod(i, 3) + 1, t))
        e = first_edge(a)
        do while (e /= 0)
          if (edge_nodes(2, e) == b) exit
          e = next_edge(e)
        end do
        if (e == 0) then
          edge_count = edge_count + 1
          e = edge_count
          edge_nodes(:, e) = [a, b]
          edge_uses(e) = 0
          next_edge(e) = first_edge(a)
          first_edge(a) = e
        end if
        edge_uses(e) = edge_uses(e) + 1
        if (edge_uses(e) > 2) call fail("an edge is shared by more than two triangles")
        edge_triangles(edge_uses(e), e) = t
      end do
    end do

    allocate (edge_length(0:edge_count - 1))
    do e = 1, edge_count
      edge_length(e - 1) = norm(nodes(edge_nodes(2, e), :) - nodes(edge_nodes(1, e), :))
    end do
    allocate (rwg(count(edge_uses(1:edge_count) == 2)))
    n = 0
    do e = 1, edge_count
      if (edge_uses(e) /= 2) cycle
      n = n + 1
      rwg(n)%edge = e - 1
      rwg(n)%tri_plus = edge_triangles(1, e)
      rwg(n)%vertex_plus = free_vertex(edge_triangles(1, e), edge_nodes(:, e))
      rwg(n)%tri_minus = edge_triangles(2, e)
      rwg(n)%vertex_minus = free_vertex(edge_triangles(2, e), edge_nodes(:, e))
    end do

    call sie_describe(mesh%nodes, nodes)
    call sie_describe(mesh%triangles, triangles)
    call sie_describe(mesh%edge_length, edge_length)
  end subroutine

  ! The node of triangle t that is not on the edge.
  integer(c_int32_t) function free_vertex(t, edge)
    integer, intent(in) :: t, edge(2)
    integer :: i
    free_vertex = -1
    do i = 1, 3
      if (corners(i, t) /= edge(1) .and. corners(i, t) /= edge(2)) free_vertex = corners(i, t)
    end do
  end function

  ! A TRIANGLE record from its vertices: area and unit normal from
  ! (P2 - P1) x (P3 - P1), and per edge i (from vertex i to vertex i+1) the
  ! unit tangent, the outward in-plane normal t x n, the end and the start.
  subroutine fill_triangle(t, p1, p2, p3, tag)
    type(triangle), intent(out) :: t
    real(c_double), intent(in) :: p1(3), p2(3), p3(3)
    integer, intent(in) :: tag
    real(c_double) :: p(3, 3), normal(3), twice_area, d(3), tangent(3)
    integer :: i
    p(:, 1) = p1
    p(:, 2) = p2
    p(:, 3) = p3
    t%vertices = p
    t%region_tag = tag
    normal = cross(p2 - p1, p3 - p1)
    twice_area = norm(normal)
    if (.not. (twice_area > 0)) call fail("degenerate triangle (zero area)")
    t%area = 0.5_c_double * twice_area
    t%unit_normal = normal / twice_area
    do i = 1, 3
      d = p(:, mod(i, 3) + 1) - p(:, i)
      tangent = d / norm(d)
      t%edge_tangent(i, :) = tangent
      t%edge_normal(i, :) = cross(tangent, t%unit_normal)
      t%edge_end(i, :) = p(:, mod(i, 3) + 1)
      t%edge_start(i, :) = p(:, i)
    end do
  end subroutine

  ! QUAD_RULE with the 3- and 7-point rules in rows 3 and 7 (far and near
  ! pairs), and every triangle's points of both. The L operator uses no
  ! segment rule, so none is given.
  subroutine build_quadrature_tables()
    real(c_double) :: w(near_count), b1(near_count), b2(near_count), b3(near_count)
    integer :: t, q, c

    allocate (weight(near_count, near_count), bary_1(near_count, near_count), bary_2(near_count, near_count), &
              bary_3(near_count, near_count))
    weight = 0
    bary_1 = 0
    bary_2 = 0
    bary_3 = 0
    call triangle_rule(far_count, w, b1, b2, b3)
    weight(far_count, 1:far_count) = w(1:far_count)
    bary_1(far_count, 1:far_count) = b1(1:far_count)
    bary_2(far_count, 1:far_count) = b2(1:far_count)
    bary_3(far_count, 1:far_count) = b3(1:far_count)
    call triangle_rule(near_count, w, b1, b2, b3)
    weight(near_count, :) = w
    bary_1(near_count, :) = b1
    bary_2(near_count, :) = b2
    bary_3(near_count, :) = b3
    rule%count_far_test = far_count
    rule%count_near_test = near_count
    rule%count_far_source = far_count
    rule%count_near_source = near_count
    rule%count_segment = 0
    call sie_describe(rule%weight, weight)
    call sie_describe(rule%bary_1, bary_1)
    call sie_describe(rule%bary_2, bary_2)
    call sie_describe(rule%bary_3, bary_3)

    allocate (points_far(3, far_count, size(triangles)), points_near(3, near_count, size(triangles)))
    do t = 1, size(triangles)
      do q = 1, far_count
        do c = 1, 3
          points_far(c, q, t) = bary_1(far_count, q) * triangles(t)%vertices(c, 1) + &
                                bary_2(far_count, q) * triangles(t)%vertices(c, 2) + &
                                bary_3(far_count, q) * triangles(t)%vertices(c, 3)
        end do
      end do
      do q = 1, near_count
        do c = 1, 3
          points_near(c, q, t) = bary_1(near_count, q) * triangles(t)%vertices(c, 1) + &
                                 bary_2(near_count, q) * triangles(t)%vertices(c, 2) + &
                                 bary_3(near_count, q) * triangles(t)%vertices(c, 3)
        end do
      end do
      call sie_describe(triangles(t)%quad_points_1, points_far(:, :, t))
      call sie_describe(triangles(t)%quad_points_2, points_near(:, :, t))
    end do
  end subroutine

  ! sigma = k^2 eta^2 / (4 pi) |N - (r^.N) r^|^2 at r^ = (sin theta, 0,
  ! cos theta), theta = 180 deg, with N = sum over triangles and the points
  ! of the 13-point rule of w_q A J(r_q) e^{j k r^.r_q}; J(r_q) is summed
  ! from the RWG functions on the triangle, evaluated by RWG_BF_VEC_S.
  real(c_double) function backscatter_rcs(coefficients) result(rcs)
    complex(c_double_complex), intent(in) :: coefficients(:)
    real(c_double) :: w(farfield_count), b1(farfield_count), b2(farfield_count), b3(farfield_count)
    real(c_double), allocatable :: r(:, :, :)
    complex(c_double_complex), allocatable :: weighted(:, :, :)
    complex(c_double_complex) :: radiation(3), transverse(3)
    real(c_double) :: theta, direction(3), value(3), phase
    integer(c_int32_t) :: sign, tri, vertex
    integer :: t, q, c, f, side

    call triangle_rule(farfield_count, w, b1, b2, b3)
    allocate (r(3, farfield_count, size(triangles)), weighted(3, farfield_count, size(triangles)))
    weighted = 0
    do t = 1, size(triangles)
      do q = 1, farfield_count
        do c = 1, 3
          r(c, q, t) = b1(q) * triangles(t)%vertices(c, 1) + b2(q) * triangles(t)%vertices(c, 2) + &
                       b3(q) * triangles(t)%vertices(c, 3)
        end do
      end do
    end do
    do f = 1, size(rwg)
      do side = 1, 2
        if (side == 1) then
          sign = 1
          tri = rwg(f)%tri_plus
          vertex = rwg(f)%vertex_plus
        else
          sign = -1
          tri = rwg(f)%tri_minus
          vertex = rwg(f)%vertex_minus
        end if
        do q = 1, farfield_count
          call RWG_BF_VEC_S(mesh, rwg(f)%edge, sign, tri, vertex, r(:, q, tri), value)
          weighted(:, q, tri) = weighted(:, q, tri) + (coefficients(f) * (w(q) * triangles(tri)%area)) * value
        end do
      end do
    end do

    theta = 180.0_c_double * pi / 180.0_c_double
    direction = [sin(theta), 0.0_c_double, cos(theta)]
    radiation = 0
    do t = 1, size(triangles)
      do q = 1, farfield_count
        phase = k * dot_product(direction, r(:, q, t))
        radiation = radiation + cmplx(cos(phase), sin(phase), c_double_complex) * weighted(:, q, t)
      end do
    end do
    transverse = radiation - sum(direction * radiation) * direction
    rcs = k * k * eta * eta / (4.0_c_double * pi) * sum(abs(transverse)**2)
  end function

  function cross(a, b) result(c)
    real(c_double), intent(in) :: a(3), b(3)
    real(c_double) :: c(3)
    c = [a(2) * b(3) - a(3) * b(2), a(3) * b(1) - a(1) * b(3), a(1) * b(2) - a(2) * b(1)]
  end function

  real(c_double) function norm(a)
    real(c_double), intent(in) :: a(3)
    norm = sqrt(a(1) * a(1) + a(2) * a(2) + a(3) * a(3))
  end function

  ! One line on standard error and a non-zero exit status.
  subroutine fail(message)
    character(len=*), intent(in) :: message
    write (error_unit, "(a, a)") "sphere_rcs: ", message
    call exit_process(1)
  end subroutine

end program sphere_rcs
