# Installs BUILD_DIR into a fresh PREFIX and checks what arrived: the
# program (which runs and tells its version), the manual page and the
# licence, and nothing of the tests or libraries.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()

file(GLOB_RECURSE files RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT files)
set(expected bin/tallyforge share/doc/tallyforge/LICENSE share/doc/tallyforge/README.md
    share/man/man1/tallyforge.1)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "installed ${files}, expected ${expected}")
endif()

execute_process(COMMAND "${PREFIX}/bin/tallyforge" --version
                OUTPUT_VARIABLE version RESULT_VARIABLE ran)
if(NOT ran EQUAL 0 OR NOT version MATCHES "^Tallyforge V[0-9]+\\.[0-9]+\\.[0-9]+\n$")
  message(FATAL_ERROR "the installed program said '${version}' (status ${ran})")
endif()
file(READ "${PREFIX}/share/doc/tallyforge/LICENSE" licence)
if(NOT licence MATCHES "^MIT License")
  message(FATAL_ERROR "the installed licence is not the MIT licence")
endif()
file(REMOVE_RECURSE "${PREFIX}")
