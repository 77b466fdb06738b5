# ctest -P script: runs coaxial_stop (under EMULATOR when cross-built) with
# standard output in a file and compares the bytes with the expected line:
# the 22 GBK bytes of "暂无同轴波导高次模计算" and the line end LINE_END
# ("0a", or "0d0a" for a Windows program whose standard output is in text
# mode), and the exit status 1.
#   -DPROGRAM=... -DREVISION=3.0|3.1 -DMODE=text|binary -DLINE_END=0a|0d0a -DWORK=dir [-DEMULATOR=...]
cmake_minimum_required(VERSION 3.20)
set(message_gbk "d4ddcedecdacd6e1b2a8b5bcb8dfb4cec4a3bcc6cbe3")
file(MAKE_DIRECTORY "${WORK}")
set(output "${WORK}/stop-${REVISION}-${MODE}.out")
execute_process(COMMAND ${EMULATOR} "${PROGRAM}" ${REVISION} ${MODE}
                OUTPUT_FILE "${output}" ERROR_VARIABLE errors RESULT_VARIABLE rc)
file(READ "${output}" bytes HEX)
if(NOT bytes STREQUAL "${message_gbk}${LINE_END}")
  message(FATAL_ERROR "standard output ${bytes}, expected ${message_gbk}${LINE_END} ${errors}")
endif()
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "exit status ${rc}, expected 1 ${errors}")
endif()
file(SIZE "${output}" size)
message(STATUS "coaxial stop, revision ${REVISION}, ${MODE} standard output: ${size} bytes, line end ${LINE_END}")
