! Every entry point and block routine called through the module's
! interfaces, with keyword arguments (so that an interface whose dummy
! arguments are named in the wrong order shows up), from C: entry_points_test.cpp calls each routine
! here and the entry point itself on the same records and compares.
module fortran_calls
  use, intrinsic :: iso_c_binding
  use siekernels
  implicit none

contains

  subroutine fortran_rwg_bf_vec_s(mesh, edge, sign, tri, free_vertex, r, out) bind(C)
    type(mesh_data), intent(in) :: mesh
    integer(c_int32_t), intent(in) :: edge, sign, tri, free_vertex
    real(c_double), intent(in) :: r(3)
    real(c_double), intent(out) :: out(3)
    call RWG_BF_VEC_S(mesh=mesh, edge=edge, sign=sign, tri=tri, free_vertex=free_vertex, r=r, f=out)
  end subroutine

  subroutine fortran_rwg_bf_div_s(mesh, edge, sign, tri, free_vertex, r, out) bind(C)
    type(mesh_data), intent(in) :: mesh
    integer(c_int32_t), intent(in) :: edge, sign, tri, free_vertex
    real(c_double), intent(in) :: r(3)
    real(c_double), intent(out) :: out
    call RWG_BF_DIV_S(mesh=mesh, edge=edge, sign=sign, tri=tri, free_vertex=free_vertex, r=r, div=out)
  end subroutine

  subroutine fortran_compute_zmn_n_rwg_rwg(mesh, rule, near_distance, region, k, rwg_m, rwg_n, zmn) bind(C)
    type(mesh_data), intent(in) :: mesh
    type(quad_rule), intent(in) :: rule
    real(c_double), intent(in) :: near_distance, k
    integer(c_int32_t), intent(in) :: region
    type(rwg_record), intent(in) :: rwg_m, rwg_n
    complex(c_double_complex), intent(out) :: zmn
    call COMPUTE_ZMN_N_RWG_RWG(mesh=mesh, rule=rule, near_distance=near_distance, region=region, &
                               k=k, rwg_m=rwg_m, rwg_n=rwg_n, zmn=zmn)
  end subroutine

  subroutine fortran_compute_zmn_rwg_l_rwg(mesh, rule, near_distance, region, k, rwg_m, rwg_n, zmn) bind(C)
    type(mesh_data), intent(in) :: mesh
    type(quad_rule), intent(in) :: rule
    real(c_double), intent(in) :: near_distance, k
    integer(c_int32_t), intent(in) :: region
    type(rwg_record), intent(in) :: rwg_m, rwg_n
    complex(c_double_complex), intent(out) :: zmn
    call COMPUTE_ZMN_RWG_L_RWG(mesh=mesh, rule=rule, near_distance=near_distance, region=region, &
                               k=k, rwg_m=rwg_m, rwg_n=rwg_n, zmn=zmn)
  end subroutine

  subroutine fortran_compute_zmn_rwg_k_rwg(mesh, rule, near_distance, region, k, rwg_m, rwg_n, zmn) bind(C)
    type(mesh_data), intent(in) :: mesh
    type(quad_rule), intent(in) :: rule
    real(c_double), intent(in) :: near_distance, k
    integer(c_int32_t), intent(in) :: region
    type(rwg_record), intent(in) :: rwg_m, rwg_n
    complex(c_double_complex), intent(out) :: zmn
    call COMPUTE_ZMN_RWG_K_RWG(mesh=mesh, rule=rule, near_distance=near_distance, region=region, &
                               k=k, rwg_m=rwg_m, rwg_n=rwg_n, zmn=zmn)
  end subroutine

  subroutine fortran_compute_vm_rwg_e_planewave(mesh, rule, k, eta, rwg, pol, k_dir, vm) bind(C)
    type(mesh_data), intent(in) :: mesh
    type(quad_rule), intent(in) :: rule
    real(c_double), intent(in) :: k, eta, pol(3), k_dir(3)
    type(rwg_record), intent(in) :: rwg
    complex(c_double_complex), intent(out) :: vm
    call COMPUTE_VM_RWG_E_PLANEWAVE(mesh=mesh, rule=rule, k=k, eta=eta, rwg=rwg, pol=pol, k_dir=k_dir, vm=vm)
  end subroutine

  subroutine fortran_compute_vm_rwg_h_planewave(mesh, rule, k, eta, rwg, pol, k_dir, vm) bind(C)
    type(mesh_data), intent(in) :: mesh
    type(quad_rule), intent(in) :: rule
    real(c_double), intent(in) :: k, eta, pol(3), k_dir(3)
    type(rwg_record), intent(in) :: rwg
    complex(c_double_complex), intent(out) :: vm
    call COMPUTE_VM_RWG_H_PLANEWAVE(mesh=mesh, rule=rule, k=k, eta=eta, rwg=rwg, pol=pol, k_dir=k_dir, vm=vm)
  end subroutine

  subroutine fortran_read_wave_port_3_0(triangles, rule, ports) bind(C)
    type(triangle), intent(in) :: triangles(*)
    type(quad_rule), intent(in) :: rule
    type(wave_port_set), intent(inout) :: ports
    call READ_WAVE_PORT_3_0(triangles=triangles, spare=c_null_ptr, rule=rule, ports=ports)
  end subroutine

  subroutine fortran_read_wave_port_3_1(triangles, rule, ports) bind(C)
    type(triangle), intent(in) :: triangles(*)
    type(quad_rule), intent(in) :: rule
    type(wave_port_set), intent(inout) :: ports
    call READ_WAVE_PORT_3_1(triangles=triangles, spare=c_null_ptr, rule=rule, ports=ports)
  end subroutine

  subroutine fortran_wav_bf_vec_s(port, mode_no, mode_kind, m, n, r, out) bind(C)
    type(wave_port), intent(in) :: port
    integer(c_int32_t), intent(in) :: mode_no, mode_kind, m, n
    real(c_double), intent(in) :: r(3)
    real(c_double), intent(out) :: out(3)
    call WAV_BF_VEC_S(port=port, mode_no=mode_no, mode_kind=mode_kind, m=m, n=n, r=r, f=out)
  end subroutine

  subroutine fortran_wav_bf_div_s(port, mode_no, mode_kind, m, n, r, out) bind(C)
    type(wave_port), intent(in) :: port
    integer(c_int32_t), intent(in) :: mode_no, mode_kind, m, n
    real(c_double), intent(in) :: r(3)
    real(c_double), intent(out) :: out
    call WAV_BF_DIV_S(port=port, mode_no=mode_no, mode_kind=mode_kind, m=m, n=n, r=r, div=out)
  end subroutine

  subroutine fortran_compute_zmn_n_rwg_wav(mesh, rule, ports, region, k, rwg_m, wav_n, zmn) bind(C)
    type(mesh_data), intent(in) :: mesh
    type(quad_rule), intent(in) :: rule
    type(wave_port_set), intent(in) :: ports
    integer(c_int32_t), intent(in) :: region
    real(c_double), intent(in) :: k
    type(rwg_record), intent(in) :: rwg_m
    type(wav_record), intent(in) :: wav_n
    complex(c_double_complex), intent(out) :: zmn
    call COMPUTE_ZMN_N_RWG_WAV(mesh=mesh, rule=rule, ports=ports, region=region, k=k, rwg_m=rwg_m, &
                               wav_n=wav_n, zmn=zmn)
  end subroutine

  subroutine fortran_compute_zmn_wav_n_rwg(mesh, rule, ports, region, k, wav_m, rwg_n, zmn) bind(C)
    type(mesh_data), intent(in) :: mesh
    type(quad_rule), intent(in) :: rule
    type(wave_port_set), intent(in) :: ports
    integer(c_int32_t), intent(in) :: region
    real(c_double), intent(in) :: k
    type(wav_record), intent(in) :: wav_m
    type(rwg_record), intent(in) :: rwg_n
    complex(c_double_complex), intent(out) :: zmn
    call COMPUTE_ZMN_WAV_N_RWG(mesh=mesh, rule=rule, ports=ports, region=region, k=k, wav_m=wav_m, &
                               rwg_n=rwg_n, zmn=zmn)
  end subroutine

  subroutine fortran_compute_zmn_rwg_l_wav(mesh, rule, ports, region, k, rwg_m, wav_n, zmn) bind(C)
    type(mesh_data), intent(in) :: mesh
    type(quad_rule), intent(in) :: rule
    type(wave_port_set), intent(in) :: ports
    integer(c_int32_t), intent(in) :: region
    real(c_double), intent(in) :: k
    type(rwg_record), intent(in) :: rwg_m
    type(wav_record), intent(in) :: wav_n
    complex(c_double_complex), intent(out) :: zmn
    call COMPUTE_ZMN_RWG_L_WAV(mesh=mesh, rule=rule, ports=ports, region=region, k=k, rwg_m=rwg_m, &
                               wav_n=wav_n, zmn=zmn)
  end subroutine

  subroutine fortran_compute_zmn_rwg_k_wav(mesh, rule, ports, region, k, rwg_m, wav_n, zmn) bind(C)
    type(mesh_data), intent(in) :: mesh
    type(quad_rule), intent(in) :: rule
    type(wave_port_set), intent(in) :: ports
    integer(c_int32_t), intent(in) :: region
    real(c_double), intent(in) :: k
    type(rwg_record), intent(in) :: rwg_m
    type(wav_record), intent(in) :: wav_n
    complex(c_double_complex), intent(out) :: zmn
    call COMPUTE_ZMN_RWG_K_WAV(mesh=mesh, rule=rule, ports=ports, region=region, k=k, rwg_m=rwg_m, &
                               wav_n=wav_n, zmn=zmn)
  end subroutine

  subroutine fortran_sie_block_zmn_rwg_l_rwg(mesh, rule, near_distance, region, k, rwg, test_count, test, basis_count, &
                                  basis, z, ld, threads) bind(C)
    type(mesh_data), intent(in) :: mesh
    type(quad_rule), intent(in) :: rule
    real(c_double), intent(in) :: near_distance, k
    integer(c_int32_t), intent(in) :: region, test_count, test(*), basis_count, basis(*), threads
    type(rwg_record), intent(in) :: rwg(*)
    integer(c_int64_t), intent(in) :: ld
    complex(c_double_complex), intent(out) :: z(ld, *)
    call SIE_BLOCK_ZMN_RWG_L_RWG(mesh=mesh, rule=rule, near_distance=near_distance, region=region, k=k, rwg=rwg, &
             test_count=test_count, test=test, basis_count=basis_count, basis=basis, z=z, ld=ld, threads=threads)
  end subroutine

  subroutine fortran_sie_block_zmn_rwg_l_rwg_sym(mesh, rule, near_distance, region, k, rwg, count, functions, &
                                  z, ld, threads) bind(C)
    type(mesh_data), intent(in) :: mesh
    type(quad_rule), intent(in) :: rule
    real(c_double), intent(in) :: near_distance, k
    integer(c_int32_t), intent(in) :: region, count, functions(*), threads
    type(rwg_record), intent(in) :: rwg(*)
    integer(c_int64_t), intent(in) :: ld
    complex(c_double_complex), intent(inout) :: z(ld, *)
    call SIE_BLOCK_ZMN_RWG_L_RWG_SYM(mesh=mesh, rule=rule, near_distance=near_distance, region=region, k=k, rwg=rwg, &
             count=count, functions=functions, z=z, ld=ld, threads=threads)
  end subroutine

  subroutine fortran_sie_block_zmn_rwg_k_rwg(mesh, rule, near_distance, region, k, rwg, test_count, test, basis_count, &
                                  basis, z, ld, threads) bind(C)
    type(mesh_data), intent(in) :: mesh
    type(quad_rule), intent(in) :: rule
    real(c_double), intent(in) :: near_distance, k
    integer(c_int32_t), intent(in) :: region, test_count, test(*), basis_count, basis(*), threads
    type(rwg_record), intent(in) :: rwg(*)
    integer(c_int64_t), intent(in) :: ld
    complex(c_double_complex), intent(out) :: z(ld, *)
    call SIE_BLOCK_ZMN_RWG_K_RWG(mesh=mesh, rule=rule, near_distance=near_distance, region=region, k=k, rwg=rwg, &
             test_count=test_count, test=test, basis_count=basis_count, basis=basis, z=z, ld=ld, threads=threads)
  end subroutine

  subroutine fortran_sie_block_zmn_n_rwg_rwg(mesh, rule, near_distance, region, k, rwg, test_count, test, basis_count, &
                                  basis, z, ld, threads) bind(C)
    type(mesh_data), intent(in) :: mesh
    type(quad_rule), intent(in) :: rule
    real(c_double), intent(in) :: near_distance, k
    integer(c_int32_t), intent(in) :: region, test_count, test(*), basis_count, basis(*), threads
    type(rwg_record), intent(in) :: rwg(*)
    integer(c_int64_t), intent(in) :: ld
    complex(c_double_complex), intent(out) :: z(ld, *)
    call SIE_BLOCK_ZMN_N_RWG_RWG(mesh=mesh, rule=rule, near_distance=near_distance, region=region, k=k, rwg=rwg, &
             test_count=test_count, test=test, basis_count=basis_count, basis=basis, z=z, ld=ld, threads=threads)
  end subroutine

  subroutine fortran_sie_block_zmn_rwg_l_wav(mesh, rule, ports, region, k, rwg, test_count, test, wav, basis_count, &
                                  basis, z, ld, threads) bind(C)
    type(mesh_data), intent(in) :: mesh
    type(quad_rule), intent(in) :: rule
    type(wave_port_set), intent(in) :: ports
    integer(c_int32_t), intent(in) :: region, test_count, test(*), basis_count, basis(*), threads
    real(c_double), intent(in) :: k
    type(rwg_record), intent(in) :: rwg(*)
    type(wav_record), intent(in) :: wav(*)
    integer(c_int64_t), intent(in) :: ld
    complex(c_double_complex), intent(out) :: z(ld, *)
    call SIE_BLOCK_ZMN_RWG_L_WAV(mesh=mesh, rule=rule, ports=ports, region=region, k=k, rwg=rwg, &
             test_count=test_count, test=test, wav=wav, basis_count=basis_count, basis=basis, &
             z=z, ld=ld, threads=threads)
  end subroutine

  subroutine fortran_sie_block_zmn_rwg_k_wav(mesh, rule, ports, region, k, rwg, test_count, test, wav, basis_count, &
                                  basis, z, ld, threads) bind(C)
    type(mesh_data), intent(in) :: mesh
    type(quad_rule), intent(in) :: rule
    type(wave_port_set), intent(in) :: ports
    integer(c_int32_t), intent(in) :: region, test_count, test(*), basis_count, basis(*), threads
    real(c_double), intent(in) :: k
    type(rwg_record), intent(in) :: rwg(*)
    type(wav_record), intent(in) :: wav(*)
    integer(c_int64_t), intent(in) :: ld
    complex(c_double_complex), intent(out) :: z(ld, *)
    call SIE_BLOCK_ZMN_RWG_K_WAV(mesh=mesh, rule=rule, ports=ports, region=region, k=k, rwg=rwg, &
             test_count=test_count, test=test, wav=wav, basis_count=basis_count, basis=basis, &
             z=z, ld=ld, threads=threads)
  end subroutine

  subroutine fortran_sie_block_zmn_n_rwg_wav(mesh, rule, ports, region, k, rwg, test_count, test, wav, basis_count, &
                                  basis, z, ld, threads) bind(C)
    type(mesh_data), intent(in) :: mesh
    type(quad_rule), intent(in) :: rule
    type(wave_port_set), intent(in) :: ports
    integer(c_int32_t), intent(in) :: region, test_count, test(*), basis_count, basis(*), threads
    real(c_double), intent(in) :: k
    type(rwg_record), intent(in) :: rwg(*)
    type(wav_record), intent(in) :: wav(*)
    integer(c_int64_t), intent(in) :: ld
    complex(c_double_complex), intent(out) :: z(ld, *)
    call SIE_BLOCK_ZMN_N_RWG_WAV(mesh=mesh, rule=rule, ports=ports, region=region, k=k, rwg=rwg, &
             test_count=test_count, test=test, wav=wav, basis_count=basis_count, basis=basis, &
             z=z, ld=ld, threads=threads)
  end subroutine

  subroutine fortran_sie_block_zmn_wav_n_rwg(mesh, rule, ports, region, k, wav, test_count, test, rwg, basis_count, &
                                  basis, z, ld, threads) bind(C)
    type(mesh_data), intent(in) :: mesh
    type(quad_rule), intent(in) :: rule
    type(wave_port_set), intent(in) :: ports
    integer(c_int32_t), intent(in) :: region, test_count, test(*), basis_count, basis(*), threads
    real(c_double), intent(in) :: k
    type(wav_record), intent(in) :: wav(*)
    type(rwg_record), intent(in) :: rwg(*)
    integer(c_int64_t), intent(in) :: ld
    complex(c_double_complex), intent(out) :: z(ld, *)
    call SIE_BLOCK_ZMN_WAV_N_RWG(mesh=mesh, rule=rule, ports=ports, region=region, k=k, wav=wav, &
             test_count=test_count, test=test, rwg=rwg, basis_count=basis_count, basis=basis, &
             z=z, ld=ld, threads=threads)
  end subroutine

  subroutine fortran_sie_block_zmn_wav_l_wav(mesh, rule, ports, region, k, wav, test_count, test, basis_count, &
                                  basis, z, ld, threads) bind(C)
    type(mesh_data), intent(in) :: mesh
    type(quad_rule), intent(in) :: rule
    type(wave_port_set), intent(in) :: ports
    integer(c_int32_t), intent(in) :: region, test_count, test(*), basis_count, basis(*), threads
    real(c_double), intent(in) :: k
    type(wav_record), intent(in) :: wav(*)
    integer(c_int64_t), intent(in) :: ld
    complex(c_double_complex), intent(out) :: z(ld, *)
    call SIE_BLOCK_ZMN_WAV_L_WAV(mesh=mesh, rule=rule, ports=ports, region=region, k=k, wav=wav, &
             test_count=test_count, test=test, basis_count=basis_count, basis=basis, &
             z=z, ld=ld, threads=threads)
  end subroutine

  subroutine fortran_sie_block_vm_rwg_e_planewave(mesh, rule, k, eta, rwg, test_count, test, pol, k_dir, vm, &
                                                threads) bind(C)
    type(mesh_data), intent(in) :: mesh
    type(quad_rule), intent(in) :: rule
    real(c_double), intent(in) :: k, eta, pol(3), k_dir(3)
    type(rwg_record), intent(in) :: rwg(*)
    integer(c_int32_t), intent(in) :: test_count, test(*), threads
    complex(c_double_complex), intent(out) :: vm(*)
    call SIE_BLOCK_VM_RWG_E_PLANEWAVE(mesh=mesh, rule=rule, k=k, eta=eta, rwg=rwg, test_count=test_count, &
             test=test, pol=pol, k_dir=k_dir, vm=vm, threads=threads)
  end subroutine

  subroutine fortran_sie_block_vm_rwg_h_planewave(mesh, rule, k, eta, rwg, test_count, test, pol, k_dir, vm, &
                                                threads) bind(C)
    type(mesh_data), intent(in) :: mesh
    type(quad_rule), intent(in) :: rule
    real(c_double), intent(in) :: k, eta, pol(3), k_dir(3)
    type(rwg_record), intent(in) :: rwg(*)
    integer(c_int32_t), intent(in) :: test_count, test(*), threads
    complex(c_double_complex), intent(out) :: vm(*)
    call SIE_BLOCK_VM_RWG_H_PLANEWAVE(mesh=mesh, rule=rule, k=k, eta=eta, rwg=rwg, test_count=test_count, &
             test=test, pol=pol, k_dir=k_dir, vm=vm, threads=threads)
  end subroutine

  subroutine fortran_sie_block_zmn_crwg_k_rwg(mesh, rule, near_distance, refined_near_distance, region, k, rwg, &
                                  parent, test_count, test_start, test_function, test_coefficient, basis_count, &
                                  basis, z, ld, threads) bind(C)
    type(mesh_data), intent(in) :: mesh
    type(quad_rule), intent(in) :: rule
    real(c_double), intent(in) :: near_distance, refined_near_distance, k, test_coefficient(*)
    integer(c_int32_t), intent(in) :: region, parent(*), test_count, test_start(*), test_function(*)
    integer(c_int32_t), intent(in) :: basis_count, basis(*), threads
    type(rwg_record), intent(in) :: rwg(*)
    integer(c_int64_t), intent(in) :: ld
    complex(c_double_complex), intent(out) :: z(ld, *)
    call SIE_BLOCK_ZMN_CRWG_K_RWG(mesh=mesh, rule=rule, near_distance=near_distance, &
             refined_near_distance=refined_near_distance, region=region, k=k, rwg=rwg, parent=parent, &
             test_count=test_count, test_start=test_start, test_function=test_function, &
             test_coefficient=test_coefficient, basis_count=basis_count, basis=basis, z=z, ld=ld, threads=threads)
  end subroutine

  ! The same block through a setup: created, filled and destroyed.
  subroutine fortran_sie_block_zmn_crwg_k_rwg_setup(mesh, rule, near_distance, refined_near_distance, region, k, &
                                  rwg, parent, test_count, test_start, test_function, test_coefficient, basis_count, &
                                  basis, z, ld, threads) bind(C)
    type(mesh_data), intent(in), target :: mesh
    type(quad_rule), intent(in), target :: rule
    real(c_double), intent(in) :: near_distance, refined_near_distance, k, test_coefficient(*)
    integer(c_int32_t), intent(in), target :: parent(*)
    integer(c_int32_t), intent(in) :: region, test_count, test_start(*), test_function(*)
    integer(c_int32_t), intent(in) :: basis_count, basis(*), threads
    type(rwg_record), intent(in), target :: rwg(*)
    integer(c_int64_t), intent(in) :: ld
    complex(c_double_complex), intent(out) :: z(ld, *)
    type(c_ptr) :: setup
    integer(c_int32_t) :: test(test_count), i
    do i = 1, test_count
      test(i) = i
    end do
    call SIE_BLOCK_CRWG_K_RWG_SETUP_CREATE(mesh=mesh, rule=rule, near_distance=near_distance, &
             refined_near_distance=refined_near_distance, rwg=rwg, parent=parent, test_count=test_count, &
             test_start=test_start, test_function=test_function, test_coefficient=test_coefficient, setup=setup)
    call SIE_BLOCK_ZMN_CRWG_K_RWG_SETUP(setup=setup, region=region, k=k, test_count=test_count, test=test, &
             basis_count=basis_count, basis=basis, z=z, ld=ld, threads=threads)
    call SIE_BLOCK_CRWG_K_RWG_SETUP_DESTROY(setup=setup)
  end subroutine

  subroutine fortran_sie_block_zmn_nxrwg_k_rwg(mesh, rule, near_distance, region, k, rwg, test_count, test, basis_count, &
                                  basis, z, ld, threads) bind(C)
    type(mesh_data), intent(in) :: mesh
    type(quad_rule), intent(in) :: rule
    real(c_double), intent(in) :: near_distance, k
    integer(c_int32_t), intent(in) :: region, test_count, test(*), basis_count, basis(*), threads
    type(rwg_record), intent(in) :: rwg(*)
    integer(c_int64_t), intent(in) :: ld
    complex(c_double_complex), intent(out) :: z(ld, *)
    call SIE_BLOCK_ZMN_NXRWG_K_RWG(mesh=mesh, rule=rule, near_distance=near_distance, region=region, k=k, rwg=rwg, &
             test_count=test_count, test=test, basis_count=basis_count, basis=basis, z=z, ld=ld, threads=threads)
  end subroutine

  subroutine fortran_sie_block_vm_nxrwg_h_planewave(mesh, rule, k, eta, rwg, test_count, test, pol, k_dir, vm, &
                                                threads) bind(C)
    type(mesh_data), intent(in) :: mesh
    type(quad_rule), intent(in) :: rule
    real(c_double), intent(in) :: k, eta, pol(3), k_dir(3)
    type(rwg_record), intent(in) :: rwg(*)
    integer(c_int32_t), intent(in) :: test_count, test(*), threads
    complex(c_double_complex), intent(out) :: vm(*)
    call SIE_BLOCK_VM_NXRWG_H_PLANEWAVE(mesh=mesh, rule=rule, k=k, eta=eta, rwg=rwg, test_count=test_count, &
             test=test, pol=pol, k_dir=k_dir, vm=vm, threads=threads)
  end subroutine

end module fortran_calls
