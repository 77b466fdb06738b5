# Writes the build's version into a C++ source, at build time: the project
# version with the git description of the source tree, or the project
# version alone where git or the checkout is missing (a source archive).
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -DPROJECT_VERSION=... -P write_version.cmake
# The file is rewritten only when the text changes, so that an unchanged
# version rebuilds nothing.
set(version "${PROJECT_VERSION}")
find_program(SIE_GIT git)
if(SIE_GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${SIE_GIT}" -C "${SOURCE_DIR}" describe --tags --always --dirty
                  OUTPUT_VARIABLE description RESULT_VARIABLE status
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(status EQUAL 0 AND NOT description STREQUAL "")
    set(version "${PROJECT_VERSION} (git ${description})")
  endif()
endif()
set(text "// Written at build time by cmake/write_version.cmake.\nnamespace sie::solver {\nconst char* build_version() { return \"${version}\"; }\n}  // namespace sie::solver\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
