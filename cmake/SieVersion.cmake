# The build's version as a generated source of `target`, refreshed on
# every build (cmake/write_version.cmake): the tools print it with
# --version and record it in summary.json.
function(sie_add_version_source target)
  set(source ${PROJECT_BINARY_DIR}/generated/sie_version.cpp)
  set(write -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${source} -DPROJECT_VERSION=${PROJECT_VERSION}
            -P ${PROJECT_SOURCE_DIR}/cmake/write_version.cmake)
  execute_process(COMMAND ${CMAKE_COMMAND} ${write})
  add_custom_target(${target}_version COMMAND ${CMAKE_COMMAND} ${write} BYPRODUCTS ${source} VERBATIM)
  target_sources(${target} PRIVATE ${source})
  add_dependencies(${target} ${target}_version)
endfunction()
