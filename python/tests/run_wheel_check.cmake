# ctest -P script: the package as a user installs it. Builds a wheel with the
# package's own build backend (python/pyproject.toml) from this build tree,
# installs it into a fresh virtual environment that sees Debian's numpy and
# pytest, and runs the package's pytest suite against the installed wheel.
#   -DPYTHON=... -DSOURCE=<repository> -DBUILD=<build tree> -DWORK=dir -DVERSION=x.y.z
#   -DREFERENCE_BLOCKS=... -DSCATTER=<sie-scatter>
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(venv "${WORK}/venv")
function(step what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(rc)
    message(FATAL_ERROR "${what} failed:\n${out}\n${err}")
  endif()
endfunction()
step("python -m venv" "${PYTHON}" -m venv --system-site-packages "${venv}")
# The wheel: `python -m build --no-isolation --wheel` where the build
# module is installed (python3-build), else pip's own wheel command; both
# offline, packaging this build tree's extension (SIEKERNELS_BUILD_DIR).
execute_process(COMMAND "${venv}/bin/python" -c "import build" RESULT_VARIABLE no_build OUTPUT_QUIET ERROR_QUIET)
if(no_build)
  set(make_wheel "${venv}/bin/python" -m pip wheel --no-build-isolation --no-index --no-deps -w "${WORK}/dist")
else()
  set(make_wheel "${venv}/bin/python" -m build --no-isolation --wheel --outdir "${WORK}/dist")
endif()
step("building the wheel" ${CMAKE_COMMAND} -E env SIEKERNELS_BUILD_DIR=${BUILD} ${make_wheel} "${SOURCE}/python")
file(GLOB wheels "${WORK}/dist/siekernels-${VERSION}-*.whl")
list(LENGTH wheels count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one wheel siekernels-${VERSION}-*.whl in ${WORK}/dist, found: ${wheels}")
endif()
step("pip install of the wheel" "${venv}/bin/python" -m pip install --no-index --no-deps ${wheels})
# The installed package, with the library from the wheel and its version.
set(check "
import siekernels as sk
assert sk.__file__.startswith('${venv}/'), sk.__file__
assert sk.__version__ == '${VERSION}', sk.__version__
loaded = {line.split()[-1] for line in open('/proc/self/maps') if 'libsiekernels.so' in line}
assert loaded == {'${venv}/' + sk.__file__[len('${venv}/'):].rsplit('/', 1)[0] + '/libsiekernels.so.1'}, loaded
print('installed wheel:', sk.__file__, sk.__version__)
")
step("importing the installed wheel" ${CMAKE_COMMAND} -E env --unset=PYTHONPATH --unset=LD_LIBRARY_PATH
     "${venv}/bin/python" -c "${check}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=PYTHONPATH --unset=LD_LIBRARY_PATH
                        SIE_REFERENCE_BLOCKS=${REFERENCE_BLOCKS} SIE_SCATTER=${SCATTER} OMP_NUM_THREADS=2
                        PYTHONDONTWRITEBYTECODE=1
                        "${venv}/bin/python" -m pytest -q -p no:cacheprovider "${SOURCE}/python/tests"
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "the package's tests fail against the installed wheel")
endif()
