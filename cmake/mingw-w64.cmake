# Cross-builds for 64-bit Windows with Debian's mingw-w64 (posix thread
# model: the win32 model has no <thread>). Everything links statically so
# tallyforge.exe imports only Windows' own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TF_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TF_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TF_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TF_MINGW}-windres)
set(CMAKE_AR ${TF_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TF_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

# The dependency cache (the prefixes scripts/windows-deps prints, given as
# a list in TF_WINDOWS_DEPS) comes first, then the toolchain's own sysroot
# (static zlib). pkg-config looks only there, never at the host's files.
set(TF_WINDOWS_DEPS "$ENV{TF_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH ${TF_WINDOWS_DEPS} /usr/${TF_MINGW})
set(tf_pkgconfig "")
foreach(prefix IN LISTS TF_WINDOWS_DEPS)
  list(APPEND tf_pkgconfig "${prefix}/lib/pkgconfig")
endforeach()
string(REPLACE ";" ":" tf_pkgconfig "${tf_pkgconfig}")
set(ENV{PKG_CONFIG_LIBDIR} "${tf_pkgconfig}")
set(ENV{PKG_CONFIG_PATH} "")

# Test programs run under wine (test discovery included), through a
# wrapper that tries a start wine failed once more.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)

# Windows 10 APIs (process attribute lists, long paths).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# GCC for 64-bit Windows keeps the stack 16-byte aligned only, yet spills
# AVX vectors (the MD5 lanes) with moves that need 32 or 64: the assembler
# turns those into unaligned moves, which are as fast on aligned data.
add_compile_options(-Wa,-muse-unaligned-vector-move)
