# ctest -P script: the Fortran host against the C++ hosts on one mesh file.
# Writes an icosphere, runs the Fortran host on it (matrix written, RCS
# printed), then host_check compare.
#   -DFORTRAN_HOST=... -DHOST_CHECK=... -DWORK=dir -DLEVEL=n -DK=k -DNEAR=distance
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(mesh "${WORK}/sphere.msh")
execute_process(COMMAND "${HOST_CHECK}" write-mesh "${mesh}" ${LEVEL} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "writing the sphere failed")
endif()
execute_process(COMMAND "${FORTRAN_HOST}" "${mesh}" ${K} ${NEAR} "${WORK}/matrix.bin"
                OUTPUT_VARIABLE output RESULT_VARIABLE rc)
message(STATUS "${output}")
if(rc)
  message(FATAL_ERROR "the Fortran host failed")
endif()
if(NOT output MATCHES "backscatter_rcs_m2 = +([-+0-9.Ee]+)")
  message(FATAL_ERROR "the Fortran host printed no backscatter RCS")
endif()
set(sigma "${CMAKE_MATCH_1}")
execute_process(COMMAND "${HOST_CHECK}" compare "${mesh}" ${K} ${NEAR} "${WORK}/matrix.bin" ${sigma} "${WORK}/out"
                RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "the Fortran host's matrix or RCS differs from the C++ hosts'")
endif()
