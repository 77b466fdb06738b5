# ctest -P script: sie-scatter's default case with the EFIE (the example's
# equations), then the Python example checked against its rcs.csv.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND ${SCATTER} --formulation efie --output ${WORK}/out RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "sie-scatter failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PYTHONPATH}
                        ${PYTHON} ${EXAMPLE} --compare ${WORK}/out/rcs.csv --plot ${WORK}/sphere_rcs.png
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "the example does not reproduce sie-scatter's RCS")
endif()
# Against a CFIE run (sie-scatter's default for the sphere) the example
# refuses to compare, with one line, before any work.
execute_process(COMMAND ${SCATTER} --level 0 --no-cross-check --no-checks --output ${WORK}/cfie RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "sie-scatter failed (CFIE)")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PYTHONPATH}
                        ${PYTHON} ${EXAMPLE} --compare ${WORK}/cfie/rcs.csv --plot ${WORK}/unused.png
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
if(NOT rc EQUAL 2 OR NOT err MATCHES "^sphere.py: error: .*solved with the CFIE.*expected a run of sie-scatter --formulation efie[^\n]*\n$")
  message(FATAL_ERROR "the example compared a CFIE run (exit ${rc}):\n${out}${err}")
endif()
