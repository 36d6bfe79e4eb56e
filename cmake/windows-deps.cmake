# Read before project() by the Windows cross-build when the caller did not
# hand the dependency cache over in TF_WINDOWS_DEPS (as scripts/test-windows
# does): asks scripts/windows-deps for the prefixes (it builds only what is
# missing, so once built this takes a fraction of a second) and puts them
# in the environment, where the toolchain file, read next and again by each
# try-compile, takes them from. So `cmake --preset windows` needs nothing
# else.
execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-deps"
                OUTPUT_VARIABLE tf_deps RESULT_VARIABLE tf_deps_status)
if(NOT tf_deps_status EQUAL 0)
  message(FATAL_ERROR "scripts/windows-deps failed (${tf_deps_status}); "
                      "scripts/test-windows installs the toolchain it needs")
endif()
string(STRIP "${tf_deps}" tf_deps)
string(REPLACE "\n" ";" tf_deps "${tf_deps}")
set(ENV{TF_WINDOWS_DEPS} "${tf_deps}")
