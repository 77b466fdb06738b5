! sie_describe against the addresses of the Fortran elements themselves:
! for arrays of several ranks, types, lower bounds and strides, the host
! layout's rule base + sum_d (i_d - lower_bound_d) * stride_d reaches
! c_loc(a(i_1, ...)) for every index, and the header words are those of
! the host layout (element length, rank, offset and flags 0).
program descriptor_test
  use, intrinsic :: iso_c_binding
  use siekernels
  implicit none
  real(c_double), target :: vector(-3:4), matrix(0:4, 2:5), cube(1:2, 0:3, -1:1), strided(1:9)
  real(c_double), target :: single_row(7:7, 0:2), empty(1:0)
  real(c_double), pointer :: remapped(:)
  integer(c_int32_t), target :: mode_table(1:4, 0:2), numbers(0:5)
  type(triangle), target :: triangles(0:2)
  type(wave_port), target :: ports(2:3)
  type(array_descriptor_1d) :: d1
  type(array_descriptor_2d) :: d2
  type(array_descriptor_3d) :: d3
  integer :: i, j, k, failed = 0, checked = 0

  call sie_describe(d1, vector)
  call header("real(-3:4)", d1%element_length, d1%rank, d1%offset, d1%flags, 8, 1)
  do i = -3, 4
    call same("real(-3:4)", address(d1%base, d1%dim, [i]), c_loc(vector(i)))
  end do

  call sie_describe(d2, matrix)
  call header("real(0:4, 2:5)", d2%element_length, d2%rank, d2%offset, d2%flags, 8, 2)
  do j = 2, 5
    do i = 0, 4
      call same("real(0:4, 2:5)", address(d2%base, d2%dim, [i, j]), c_loc(matrix(i, j)))
    end do
  end do

  call sie_describe(d3, cube)
  call header("real(1:2, 0:3, -1:1)", d3%element_length, d3%rank, d3%offset, d3%flags, 8, 3)
  do k = -1, 1
    do j = 0, 3
      do i = 1, 2
        call same("real(1:2, 0:3, -1:1)", address(d3%base, d3%dim, [i, j, k]), c_loc(cube(i, j, k)))
      end do
    end do
  end do

  ! Every third element: a section, whose lower bound is 1.
  call sie_describe(d1, strided(1:9:3))
  call header("real section (1:9:3)", d1%element_length, d1%rank, d1%offset, d1%flags, 8, 1)
  do i = 1, 3
    call same("real section (1:9:3)", address(d1%base, d1%dim, [i]), c_loc(strided(3 * i - 2)))
  end do

  ! A pointer with its own lower bound.
  remapped(10:) => vector
  call sie_describe(d1, remapped)
  do i = 10, 17
    call same("pointer (10:17)", address(d1%base, d1%dim, [i]), c_loc(vector(i - 13)))
  end do

  call sie_describe(d2, single_row)
  do j = 0, 2
    call same("real(7:7, 0:2)", address(d2%base, d2%dim, [7, j]), c_loc(single_row(7, j)))
  end do

  call sie_describe(d1, empty)
  checked = checked + 1
  if (c_associated(d1%base) .or. d1%dim(1)%extent /= 0) then
    failed = failed + 1
    print "(a)", "real(1:0): expected no base and extent 0"
  end if

  call sie_describe(d2, mode_table)
  call header("int32(1:4, 0:2)", d2%element_length, d2%rank, d2%offset, d2%flags, 4, 2)
  do j = 0, 2
    do i = 1, 4
      call same("int32(1:4, 0:2)", address(d2%base, d2%dim, [i, j]), c_loc(mode_table(i, j)))
    end do
  end do

  call sie_describe(d1, numbers)
  call header("int32(0:5)", d1%element_length, d1%rank, d1%offset, d1%flags, 4, 1)
  do i = 0, 5
    call same("int32(0:5)", address(d1%base, d1%dim, [i]), c_loc(numbers(i)))
  end do

  call sie_describe(d1, triangles)
  call header("triangle(0:2)", d1%element_length, d1%rank, d1%offset, d1%flags, 864, 1)
  do i = 0, 2
    call same("triangle(0:2)", address(d1%base, d1%dim, [i]), c_loc(triangles(i)))
  end do

  call sie_describe(d1, ports)
  call header("wave_port(2:3)", d1%element_length, d1%rank, d1%offset, d1%flags, 768, 1)
  do i = 2, 3
    call same("wave_port(2:3)", address(d1%base, d1%dim, [i]), c_loc(ports(i)))
  end do

  if (failed > 0) then
    print "(i0, a, i0, a)", failed, " of ", checked, " descriptor checks failed"
    error stop 1
  end if
  print "(a, i0, a)", "descriptors: ", checked, " checks of header words and element addresses passed"

contains

  ! The host layout's address of element index: base + sum_d (i_d - lower_bound_d) * stride_d.
  function address(base, dims, index) result(p)
    type(c_ptr), intent(in) :: base
    type(array_dimension), intent(in) :: dims(:)
    integer, intent(in) :: index(:)
    integer(c_intptr_t) :: p
    integer :: d
    p = transfer(base, p)
    do d = 1, size(index)
      p = p + (index(d) - dims(d)%lower_bound) * dims(d)%stride
    end do
  end function

  subroutine same(name, computed, expected)
    character(len=*), intent(in) :: name
    integer(c_intptr_t), intent(in) :: computed
    type(c_ptr), intent(in) :: expected
    checked = checked + 1
    if (computed /= transfer(expected, computed)) then
      failed = failed + 1
      print "(a, a)", name, ": the descriptor misses an element"
    end if
  end subroutine

  subroutine header(name, element_length, rank, offset, flags, expected_length, expected_rank)
    character(len=*), intent(in) :: name
    integer(c_int64_t), intent(in) :: element_length, rank, offset, flags
    integer, intent(in) :: expected_length, expected_rank
    checked = checked + 1
    if (element_length /= expected_length .or. rank /= expected_rank .or. offset /= 0 .or. flags /= 0) then
      failed = failed + 1
      print "(a, a, 4(1x, i0))", name, ": header words", element_length, rank, offset, flags
    end if
  end subroutine

end program descriptor_test
