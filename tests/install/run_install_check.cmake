# ctest -P script: install the build tree into a scratch prefix, configure
# and build the C host against it, run it.
set(prefix "${WORK}/prefix")
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}" RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed")
endif()
# The package's version file: 1.0 is satisfied (and the version known), a
# later major version is not.
foreach(wanted 2.0 1.0)
  file(REMOVE_RECURSE "${WORK}/host")
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}/host" -DCMAKE_PREFIX_PATH=${prefix}
                          -DSIE_REQUIRED_VERSION=${wanted}
                          -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_C_FLAGS=-Wall\ -Wextra\ -Werror
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(wanted STREQUAL "2.0" AND NOT rc)
    message(FATAL_ERROR "find_package(siekernels 2.0) accepted the installed ${PACKAGE_VERSION} package")
  elseif(wanted STREQUAL "1.0" AND rc)
    message(FATAL_ERROR "configuring the C host against the installed package (version 1.0) failed:\n${err}")
  endif()
endforeach()
if(NOT out MATCHES "siekernels_VERSION=${PACKAGE_VERSION}")
  message(FATAL_ERROR "find_package(siekernels 1.0) found no version ${PACKAGE_VERSION}:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK}/host" RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "building the C host failed")
endif()
# CMake writes the installed library's folder into the host's rpath: no
# LD_LIBRARY_PATH.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH "${WORK}/host/c_host" RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "the C host failed")
endif()
