# The Windows export table follows the linker map of the shared object: the
# names between "global:" and "local:" of src/siekernels.map, one per line
# ending in ";", are written into a module-definition file. The map is a
# configure dependency, so a name added there reaches the DLL on the next
# build.
function(sie_write_module_definition map_file def_file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${map_file})
  sie_read_exported_names(${map_file} names)
  set(text "LIBRARY siekernels.dll\nEXPORTS\n")
  foreach(name IN LISTS names)
    string(APPEND text "    ${name}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${def_file} CONTENT "${text}")
endfunction()

# The global names of a linker version script, in their order there.
function(sie_read_exported_names map_file out_var)
  file(READ ${map_file} map)
  string(REGEX REPLACE "/\\*[^*]*\\*/" "" map "${map}")
  if(NOT map MATCHES "global:(.*)local:")
    message(FATAL_ERROR "${map_file}: no global: ... local: section")
  endif()
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*[ \t]*;" entries "${CMAKE_MATCH_1}")
  set(names "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "[ \t]*;$" "" entry "${entry}")
    list(APPEND names ${entry})
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "${map_file}: no global names")
  endif()
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()
