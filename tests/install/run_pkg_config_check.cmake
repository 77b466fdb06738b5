# ctest -P script: install the build tree into a scratch prefix, build the C
# host with its plain Makefile and the flags of
# `pkg-config --cflags --libs siekernels` (and the rpath of
# `pkg-config --variable=libdir siekernels`), run it.
cmake_minimum_required(VERSION 3.20)
set(prefix "${WORK}/prefix")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/host")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}" RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed")
endif()
set(pc_dir "${prefix}/${LIBDIR}/pkgconfig")
if(NOT EXISTS "${pc_dir}/siekernels.pc")
  message(FATAL_ERROR "siekernels.pc not installed in ${pc_dir}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} pkg-config --cflags --libs siekernels
                OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "pkg-config does not find siekernels in ${pc_dir}")
endif()
message(STATUS "pkg-config --cflags --libs siekernels: ${flags}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir}
                        make -f "${SOURCE}/Makefile" SOURCE_DIR=${SOURCE} CC=${C_COMPILER}
                WORKING_DIRECTORY "${WORK}/host" RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "building the C host with make and pkg-config failed")
endif()
# The Makefile takes the rpath from `pkg-config --variable=libdir`: the host
# runs without LD_LIBRARY_PATH.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH "${WORK}/host/c_host" RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "the C host failed")
endif()
