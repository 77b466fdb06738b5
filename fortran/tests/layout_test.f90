! The derived types of the module against the C header: the size of every
! record (c_sizeof) and the offset of every field, including the reserved
! byte ranges, equal the C compiler's sizeof and offsetof.
program layout_test
  use, intrinsic :: iso_c_binding
  use siekernels
  implicit none
  interface
    function sie_c_layout(name) result(value) bind(C, name="sie_c_layout")
      import :: c_char, c_int64_t
      character(kind=c_char), intent(in) :: name(*)
      integer(c_int64_t) :: value
    end function
  end interface
  type(array_dimension), target :: dimension_rec
  type(array_descriptor_1d), target :: descriptor_1d
  type(array_descriptor_2d), target :: descriptor_2d
  type(array_descriptor_3d), target :: descriptor_3d
  type(mesh_data), target :: mesh
  type(triangle), target :: tri
  type(rwg_record), target :: rwg
  type(quad_rule), target :: rule
  type(port_basis_samples), target :: basis_samples
  type(port_field_samples), target :: field_samples
  type(wave_port), target :: port
  type(wave_port_set), target :: port_set
  type(wav_record), target :: wav
  integer :: checked = 0, failed = 0

  call check("sizeof ARRAY_DIMENSION", int(c_sizeof(dimension_rec), c_int64_t))
  call check("ARRAY_DIMENSION.extent", offset(c_loc(dimension_rec), c_loc(dimension_rec%extent)))
  call check("ARRAY_DIMENSION.stride", offset(c_loc(dimension_rec), c_loc(dimension_rec%stride)))
  call check("ARRAY_DIMENSION.lower_bound", offset(c_loc(dimension_rec), c_loc(dimension_rec%lower_bound)))
  call check("sizeof ARRAY_DESCRIPTOR_1D", int(c_sizeof(descriptor_1d), c_int64_t))
  call check("ARRAY_DESCRIPTOR_1D.base", offset(c_loc(descriptor_1d), c_loc(descriptor_1d%base)))
  call check("ARRAY_DESCRIPTOR_1D.element_length", offset(c_loc(descriptor_1d), c_loc(descriptor_1d%element_length)))
  call check("ARRAY_DESCRIPTOR_1D.offset", offset(c_loc(descriptor_1d), c_loc(descriptor_1d%offset)))
  call check("ARRAY_DESCRIPTOR_1D.flags", offset(c_loc(descriptor_1d), c_loc(descriptor_1d%flags)))
  call check("ARRAY_DESCRIPTOR_1D.rank", offset(c_loc(descriptor_1d), c_loc(descriptor_1d%rank)))
  call check("ARRAY_DESCRIPTOR_1D.reserved", offset(c_loc(descriptor_1d), c_loc(descriptor_1d%reserved)))
  call check("ARRAY_DESCRIPTOR_1D.dim", offset(c_loc(descriptor_1d), c_loc(descriptor_1d%dim)))
  call check("sizeof ARRAY_DESCRIPTOR_2D", int(c_sizeof(descriptor_2d), c_int64_t))
  call check("ARRAY_DESCRIPTOR_2D.base", offset(c_loc(descriptor_2d), c_loc(descriptor_2d%base)))
  call check("ARRAY_DESCRIPTOR_2D.element_length", offset(c_loc(descriptor_2d), c_loc(descriptor_2d%element_length)))
  call check("ARRAY_DESCRIPTOR_2D.offset", offset(c_loc(descriptor_2d), c_loc(descriptor_2d%offset)))
  call check("ARRAY_DESCRIPTOR_2D.flags", offset(c_loc(descriptor_2d), c_loc(descriptor_2d%flags)))
  call check("ARRAY_DESCRIPTOR_2D.rank", offset(c_loc(descriptor_2d), c_loc(descriptor_2d%rank)))
  call check("ARRAY_DESCRIPTOR_2D.reserved", offset(c_loc(descriptor_2d), c_loc(descriptor_2d%reserved)))
  call check("ARRAY_DESCRIPTOR_2D.dim", offset(c_loc(descriptor_2d), c_loc(descriptor_2d%dim)))
  call check("sizeof ARRAY_DESCRIPTOR_3D", int(c_sizeof(descriptor_3d), c_int64_t))
  call check("ARRAY_DESCRIPTOR_3D.base", offset(c_loc(descriptor_3d), c_loc(descriptor_3d%base)))
  call check("ARRAY_DESCRIPTOR_3D.element_length", offset(c_loc(descriptor_3d), c_loc(descriptor_3d%element_length)))
  call check("ARRAY_DESCRIPTOR_3D.offset", offset(c_loc(descriptor_3d), c_loc(descriptor_3d%offset)))
  call check("ARRAY_DESCRIPTOR_3D.flags", offset(c_loc(descriptor_3d), c_loc(descriptor_3d%flags)))
  call check("ARRAY_DESCRIPTOR_3D.rank", offset(c_loc(descriptor_3d), c_loc(descriptor_3d%rank)))
  call check("ARRAY_DESCRIPTOR_3D.reserved", offset(c_loc(descriptor_3d), c_loc(descriptor_3d%reserved)))
  call check("ARRAY_DESCRIPTOR_3D.dim", offset(c_loc(descriptor_3d), c_loc(descriptor_3d%dim)))
  call check("sizeof MESH_DATA", int(c_sizeof(mesh), c_int64_t))
  call check("MESH_DATA.reserved_0", offset(c_loc(mesh), c_loc(mesh%reserved_0)))
  call check("MESH_DATA.nodes", offset(c_loc(mesh), c_loc(mesh%nodes)))
  call check("MESH_DATA.reserved_544", offset(c_loc(mesh), c_loc(mesh%reserved_544)))
  call check("MESH_DATA.triangles", offset(c_loc(mesh), c_loc(mesh%triangles)))
  call check("MESH_DATA.reserved_1000", offset(c_loc(mesh), c_loc(mesh%reserved_1000)))
  call check("MESH_DATA.edge_length", offset(c_loc(mesh), c_loc(mesh%edge_length)))
  call check("sizeof TRIANGLE", int(c_sizeof(tri), c_int64_t))
  call check("TRIANGLE.reserved_0", offset(c_loc(tri), c_loc(tri%reserved_0)))
  call check("TRIANGLE.vertices", offset(c_loc(tri), c_loc(tri%vertices)))
  call check("TRIANGLE.reserved_88", offset(c_loc(tri), c_loc(tri%reserved_88)))
  call check("TRIANGLE.region_tag", offset(c_loc(tri), c_loc(tri%region_tag)))
  call check("TRIANGLE.reserved_96", offset(c_loc(tri), c_loc(tri%reserved_96)))
  call check("TRIANGLE.area", offset(c_loc(tri), c_loc(tri%area)))
  call check("TRIANGLE.unit_normal", offset(c_loc(tri), c_loc(tri%unit_normal)))
  call check("TRIANGLE.edge_tangent", offset(c_loc(tri), c_loc(tri%edge_tangent)))
  call check("TRIANGLE.edge_normal", offset(c_loc(tri), c_loc(tri%edge_normal)))
  call check("TRIANGLE.edge_end", offset(c_loc(tri), c_loc(tri%edge_end)))
  call check("TRIANGLE.edge_start", offset(c_loc(tri), c_loc(tri%edge_start)))
  call check("TRIANGLE.reserved_440", offset(c_loc(tri), c_loc(tri%reserved_440)))
  call check("TRIANGLE.quad_points_1", offset(c_loc(tri), c_loc(tri%quad_points_1)))
  call check("TRIANGLE.quad_points_2", offset(c_loc(tri), c_loc(tri%quad_points_2)))
  call check("TRIANGLE.reserved_848", offset(c_loc(tri), c_loc(tri%reserved_848)))
  call check("sizeof RWG_RECORD", int(c_sizeof(rwg), c_int64_t))
  call check("RWG_RECORD.edge", offset(c_loc(rwg), c_loc(rwg%edge)))
  call check("RWG_RECORD.reserved_4", offset(c_loc(rwg), c_loc(rwg%reserved_4)))
  call check("RWG_RECORD.tri_plus", offset(c_loc(rwg), c_loc(rwg%tri_plus)))
  call check("RWG_RECORD.vertex_plus", offset(c_loc(rwg), c_loc(rwg%vertex_plus)))
  call check("RWG_RECORD.tri_minus", offset(c_loc(rwg), c_loc(rwg%tri_minus)))
  call check("RWG_RECORD.vertex_minus", offset(c_loc(rwg), c_loc(rwg%vertex_minus)))
  call check("sizeof QUAD_RULE", int(c_sizeof(rule), c_int64_t))
  call check("QUAD_RULE.count_far_test", offset(c_loc(rule), c_loc(rule%count_far_test)))
  call check("QUAD_RULE.count_near_test", offset(c_loc(rule), c_loc(rule%count_near_test)))
  call check("QUAD_RULE.count_far_source", offset(c_loc(rule), c_loc(rule%count_far_source)))
  call check("QUAD_RULE.count_near_source", offset(c_loc(rule), c_loc(rule%count_near_source)))
  call check("QUAD_RULE.reserved_16", offset(c_loc(rule), c_loc(rule%reserved_16)))
  call check("QUAD_RULE.count_segment", offset(c_loc(rule), c_loc(rule%count_segment)))
  call check("QUAD_RULE.weight", offset(c_loc(rule), c_loc(rule%weight)))
  call check("QUAD_RULE.bary_1", offset(c_loc(rule), c_loc(rule%bary_1)))
  call check("QUAD_RULE.bary_2", offset(c_loc(rule), c_loc(rule%bary_2)))
  call check("QUAD_RULE.bary_3", offset(c_loc(rule), c_loc(rule%bary_3)))
  call check("QUAD_RULE.seg_weight", offset(c_loc(rule), c_loc(rule%seg_weight)))
  call check("QUAD_RULE.seg_u1", offset(c_loc(rule), c_loc(rule%seg_u1)))
  call check("QUAD_RULE.seg_u2", offset(c_loc(rule), c_loc(rule%seg_u2)))
  call check("sizeof PORT_BASIS_SAMPLES", int(c_sizeof(basis_samples), c_int64_t))
  call check("PORT_BASIS_SAMPLES.weighted_basis", offset(c_loc(basis_samples), c_loc(basis_samples%weighted_basis)))
  call check("PORT_BASIS_SAMPLES.weighted_div", offset(c_loc(basis_samples), c_loc(basis_samples%weighted_div)))
  call check("sizeof PORT_FIELD_SAMPLES", int(c_sizeof(field_samples), c_int64_t))
  call check("PORT_FIELD_SAMPLES.field", offset(c_loc(field_samples), c_loc(field_samples%field)))
  call check("sizeof WAVE_PORT", int(c_sizeof(port), c_int64_t))
  call check("WAVE_PORT.reserved_0", offset(c_loc(port), c_loc(port%reserved_0)))
  call check("WAVE_PORT.unit_normal", offset(c_loc(port), c_loc(port%unit_normal)))
  call check("WAVE_PORT.reserved_96", offset(c_loc(port), c_loc(port%reserved_96)))
  call check("WAVE_PORT.first_triangle", offset(c_loc(port), c_loc(port%first_triangle)))
  call check("WAVE_PORT.last_triangle", offset(c_loc(port), c_loc(port%last_triangle)))
  call check("WAVE_PORT.reserved_112", offset(c_loc(port), c_loc(port%reserved_112)))
  call check("WAVE_PORT.port_kind", offset(c_loc(port), c_loc(port%port_kind)))
  call check("WAVE_PORT.dim_a", offset(c_loc(port), c_loc(port%dim_a)))
  call check("WAVE_PORT.dim_b", offset(c_loc(port), c_loc(port%dim_b)))
  call check("WAVE_PORT.axis_x", offset(c_loc(port), c_loc(port%axis_x)))
  call check("WAVE_PORT.axis_y", offset(c_loc(port), c_loc(port%axis_y)))
  call check("WAVE_PORT.origin", offset(c_loc(port), c_loc(port%origin)))
  call check("WAVE_PORT.first_mode", offset(c_loc(port), c_loc(port%first_mode)))
  call check("WAVE_PORT.last_mode", offset(c_loc(port), c_loc(port%last_mode)))
  call check("WAVE_PORT.mode_table", offset(c_loc(port), c_loc(port%mode_table)))
  call check("WAVE_PORT.mode_kc", offset(c_loc(port), c_loc(port%mode_kc)))
  call check("WAVE_PORT.mode_amplitude", offset(c_loc(port), c_loc(port%mode_amplitude)))
  call check("WAVE_PORT.reserved_456", offset(c_loc(port), c_loc(port%reserved_456)))
  call check("WAVE_PORT.basis_samples", offset(c_loc(port), c_loc(port%basis_samples)))
  call check("WAVE_PORT.field_samples", offset(c_loc(port), c_loc(port%field_samples)))
  call check("sizeof WAVE_PORT_SET", int(c_sizeof(port_set), c_int64_t))
  call check("WAVE_PORT_SET.port_count", offset(c_loc(port_set), c_loc(port_set%port_count)))
  call check("WAVE_PORT_SET.reserved_4", offset(c_loc(port_set), c_loc(port_set%reserved_4)))
  call check("WAVE_PORT_SET.ports", offset(c_loc(port_set), c_loc(port_set%ports)))
  call check("sizeof WAV_RECORD", int(c_sizeof(wav), c_int64_t))
  call check("WAV_RECORD.port_index", offset(c_loc(wav), c_loc(wav%port_index)))
  call check("WAV_RECORD.mode_no", offset(c_loc(wav), c_loc(wav%mode_no)))
  call check("WAV_RECORD.reserved_8", offset(c_loc(wav), c_loc(wav%reserved_8)))
  call check("WAV_RECORD.mode_kind", offset(c_loc(wav), c_loc(wav%mode_kind)))
  call check("WAV_RECORD.m", offset(c_loc(wav), c_loc(wav%m)))
  call check("WAV_RECORD.n", offset(c_loc(wav), c_loc(wav%n)))

  if (failed > 0) then
    print "(i0, a, i0, a)", failed, " of ", checked, " sizes and offsets differ from the C header's"
    error stop 1
  end if
  print "(a, i0, a)", "layout of the module: ", checked, " sizes and offsets equal the C header's"

contains

  ! Byte offset of a field from the address of its record.
  function offset(record, field) result(bytes)
    type(c_ptr), intent(in) :: record, field
    integer(c_int64_t) :: bytes
    bytes = int(transfer(field, 0_c_intptr_t) - transfer(record, 0_c_intptr_t), c_int64_t)
  end function

  subroutine check(name, fortran_value)
    character(len=*), intent(in) :: name
    integer(c_int64_t), intent(in) :: fortran_value
    integer(c_int64_t) :: c_value
    c_value = sie_c_layout(name // c_null_char)
    checked = checked + 1
    if (c_value /= fortran_value) then
      failed = failed + 1
      print "(a, a, i0, a, i0)", name, ": Fortran ", fortran_value, ", C ", c_value
    end if
  end subroutine

end program layout_test
