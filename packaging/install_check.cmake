# Test: installs the build into a scratch prefix and runs the installed program from a
# folder that holds no data files, so it must find them from where it was installed.
# Variables: BUILD (the build folder), SOURCE (the source tree), SCRATCH (a scratch folder).

file(REMOVE_RECURSE "${SCRATCH}")
set(prefix "${SCRATCH}/prefix")
set(work "${SCRATCH}/elsewhere")
file(MAKE_DIRECTORY "${work}")

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${prefix}"
                OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()

foreach(file bin/vorlen share/vorlen/colors.txt share/vorlen/surface.shader
             share/man/man1/vorlen.1 share/applications/vorlen.desktop
             share/icons/hicolor/48x48/apps/vorlen.png share/doc/vorlen/process-language.md)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

set(example "${prefix}/share/doc/vorlen/examples/mems_cantilever")
execute_process(COMMAND "${prefix}/bin/vorlen" check "${example}/process.txt"
                        --gds "${example}/layout.gds"
                WORKING_DIRECTORY "${work}" OUTPUT_VARIABLE out ERROR_VARIABLE err
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed vorlen check failed (${rc}):\n${out}${err}")
endif()

find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
  execute_process(COMMAND "${VALIDATE}" "${prefix}/share/applications/vorlen.desktop"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate: ${out}${err}")
  endif()
endif()
file(REMOVE_RECURSE "${SCRATCH}")
