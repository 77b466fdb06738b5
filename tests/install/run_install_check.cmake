# ctest -P script: install the build tree into a scratch prefix, configure
# and build the C host against it, run it.
set(prefix "${WORK}/prefix")
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}" RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}/host" -DCMAKE_PREFIX_PATH=${prefix}
                        -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_C_FLAGS=-Wall\ -Wextra\ -Werror
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "configuring the C host against the installed package failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK}/host" RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "building the C host failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR} "${WORK}/host/c_host" RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "the C host failed")
endif()
