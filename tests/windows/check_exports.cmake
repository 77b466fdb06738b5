# ctest -P script: reads the export table and the imports of siekernels.dll
# with objdump -p and fails on any exported name that is not a global name
# of the linker map, on any global name of the map that is not exported,
# and on any DLL it needs beyond the Windows system DLLs.
#   -DOBJDUMP=x86_64-w64-mingw32-objdump -DDLL=.../siekernels.dll -DMAP=src/siekernels.map -DMODULE=cmake/ModuleDefinition.cmake
cmake_minimum_required(VERSION 3.20)
include(${MODULE})
sie_read_exported_names(${MAP} promised)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

# Exports: the lines "\t[   n] NAME" after "[Ordinal/Name Pointer] Table".
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" table_start)
if(table_start LESS 0)
  message(FATAL_ERROR "no export name table in ${DLL}")
endif()
string(SUBSTRING "${dump}" ${table_start} -1 table)
string(REGEX REPLACE "\n[ \t]*\n.*" "" table "${table}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" rows "${table}")
set(exported "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${row}")
  list(APPEND exported "${name}")
endforeach()

# Imports: "DLL Name: X.dll".
string(REGEX MATCHALL "DLL Name: [^\n]+" import_rows "${dump}")
set(imported "")
foreach(row IN LISTS import_rows)
  string(REGEX REPLACE "^DLL Name: " "" name "${row}")
  list(APPEND imported "${name}")
endforeach()

set(failures "")
foreach(name IN LISTS exported)
  if(NOT name IN_LIST promised)
    string(APPEND failures "  exported but not in the map: ${name}\n")
  endif()
endforeach()
foreach(name IN LISTS promised)
  if(NOT name IN_LIST exported)
    string(APPEND failures "  in the map but not exported: ${name}\n")
  endif()
endforeach()
# The system DLLs every Windows has (the C runtime msvcrt.dll included).
set(system_dlls kernel32.dll msvcrt.dll ntdll.dll user32.dll advapi32.dll)
foreach(name IN LISTS imported)
  string(TOLOWER "${name}" lower)
  if(NOT lower IN_LIST system_dlls)
    string(APPEND failures "  depends on a DLL that is not part of Windows: ${name}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${DLL}:\n${failures}")
endif()
list(LENGTH exported count)
list(JOIN exported " " export_text)
list(JOIN imported " " import_text)
message(STATUS "${count} exports: ${export_text}")
message(STATUS "imports: ${import_text}")
