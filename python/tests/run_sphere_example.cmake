# ctest -P script: the Python example reproduces sie-scatter's runs of the
# sphere: the EFIE of the default case, and the default CFIE (on a coarser
# icosphere, read from the run's summary.json) to 1e-10; asked for the
# other formulation than the run's, it refuses in one line.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
function(example folder expected)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PYTHONPATH}
                          ${PYTHON} ${EXAMPLE} --compare ${WORK}/${folder}/rcs.csv --plot ${WORK}/${folder}.png ${ARGN}
                  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
  if(NOT rc EQUAL expected)
    message(FATAL_ERROR "the example against ${folder} ${ARGN}: exit ${rc}, expected ${expected}:\n${out}${err}")
  endif()
  set(err "${err}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${SCATTER} --formulation efie --output ${WORK}/efie RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "sie-scatter failed (EFIE)")
endif()
example(efie 0)
execute_process(COMMAND ${SCATTER} --level 1 --no-cross-check --output ${WORK}/cfie RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "sie-scatter failed (CFIE)")
endif()
example(cfie 0)
example(cfie 2 --formulation efie)
if(NOT err MATCHES "^sphere.py: error: .*solved with the CFIE, not the EFIE[^\n]*\n$")
  message(FATAL_ERROR "the example's refusal is not one line naming both formulations:\n${err}")
endif()
