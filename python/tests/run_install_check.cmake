# ctest -P script: install the build tree into a scratch prefix and use the
# installed package from a Python that sees only that prefix.
set(prefix "${WORK}/prefix")
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}" RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed")
endif()
set(check "
import siekernels as sk
assert sk.__file__.startswith('${prefix}/'), sk.__file__
mesh = sk.Mesh(*sk.icosphere(1.0, 1))
z = sk.assemble(mesh, 'L', 2.0, threads=1)
assert z.shape == (120, 120) and abs(z).max() > 0
print('installed package:', sk.__file__)
")
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH PYTHONPATH=${prefix}/${PACKAGE_DIR}
                        ${PYTHON} -c "${check}" WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "the installed package does not work")
endif()
