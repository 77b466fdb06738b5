# Finds what the Python package needs: a Python 3 interpreter with its
# development files and numpy, and pybind11. Sets SIE_PYTHON_FOUND.
#
# The interpreter is the first of these that imports numpy: the one given
# as Python3_EXECUTABLE, python3 on the PATH, /usr/bin/python3 (Debian's,
# which python3-numpy serves).
set(SIE_PYTHON_FOUND OFF)
set(_sie_python_candidates)
if(Python3_EXECUTABLE)
  list(APPEND _sie_python_candidates ${Python3_EXECUTABLE})
else()
  find_program(_sie_python_on_path NAMES python3)
  if(_sie_python_on_path)
    list(APPEND _sie_python_candidates ${_sie_python_on_path})
  endif()
  list(APPEND _sie_python_candidates /usr/bin/python3)
endif()
foreach(_sie_python IN LISTS _sie_python_candidates)
  if(EXISTS ${_sie_python})
    execute_process(COMMAND ${_sie_python} -c "import numpy" RESULT_VARIABLE _sie_numpy_missing
                    OUTPUT_QUIET ERROR_QUIET)
    if(_sie_numpy_missing EQUAL 0)
      set(Python3_EXECUTABLE ${_sie_python})
      break()
    endif()
  endif()
endforeach()
find_package(Python3 3.9 QUIET COMPONENTS Interpreter Development.Module)
if(Python3_FOUND)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import numpy" RESULT_VARIABLE _sie_numpy_missing
                  OUTPUT_QUIET ERROR_QUIET)
  find_package(pybind11 2.6 CONFIG QUIET)
  if(pybind11_FOUND AND _sie_numpy_missing EQUAL 0)
    set(SIE_PYTHON_FOUND ON)
  endif()
endif()
