! The symmetric triangle rules of the Fortran host.
module triangle_rules
  use, intrinsic :: iso_c_binding, only: c_double
  implicit none
  private
  public :: triangle_rule

contains

  ! Symmetric triangle rules (Dunavant 1985) in barycentric coordinates,
  ! weights summing to 1: 3 points (degree 2), 7 (degree 5), 13 (degree 7).
  subroutine triangle_rule(count, w, b1, b2, b3)
    integer, intent(in) :: count
    real(c_double), intent(out) :: w(:), b1(:), b2(:), b3(:)
    real(c_double), parameter :: third = 1.0_c_double / 3.0_c_double
    integer :: used
    used = 0
    select case (count)
    case (3)
      call orbit3(third, 2.0_c_double / 3.0_c_double, 1.0_c_double / 6.0_c_double)
    case (7)
      call add_point(0.225_c_double, third, third, third)
      call orbit3(0.132394152788506_c_double, 0.059715871789770_c_double, 0.470142064105115_c_double)
      call orbit3(0.125939180544827_c_double, 0.797426985353087_c_double, 0.101286507323456_c_double)
    case (13)
      call add_point(-0.149570044467682_c_double, third, third, third)
      call orbit3(0.175615257433208_c_double, 0.479308067841920_c_double, 0.260345966079040_c_double)
      call orbit3(0.053347235608838_c_double, 0.869739794195568_c_double, 0.065130102902216_c_double)
      call orbit6(0.077113760890257_c_double, 0.048690315425316_c_double, 0.312865496004874_c_double, &
                  0.638444188569810_c_double)
    case default
      error stop "triangle_rule: no rule with that many points"
    end select
  contains
    ! (a, b, b) and its permutations; (a, b, c) and its six.
    subroutine orbit3(weight_q, a, b)
      real(c_double), intent(in) :: weight_q, a, b
      call add_point(weight_q, a, b, b)
      call add_point(weight_q, b, a, b)
      call add_point(weight_q, b, b, a)
    end subroutine
    subroutine orbit6(weight_q, a, b, c)
      real(c_double), intent(in) :: weight_q, a, b, c
      call add_point(weight_q, a, b, c)
      call add_point(weight_q, a, c, b)
      call add_point(weight_q, b, a, c)
      call add_point(weight_q, b, c, a)
      call add_point(weight_q, c, a, b)
      call add_point(weight_q, c, b, a)
    end subroutine
    subroutine add_point(weight_q, a, b, c)
      real(c_double), intent(in) :: weight_q, a, b, c
      used = used + 1
      w(used) = weight_q
      b1(used) = a
      b2(used) = b
      b3(used) = c
    end subroutine
  end subroutine

end module triangle_rules
