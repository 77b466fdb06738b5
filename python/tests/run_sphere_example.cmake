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
