# Shared part of the mingw-w64 toolchain files: cross-compiles for Windows against the
# libraries that scripts/build-windows-deps builds; tests and test discovery run under Wine
# (cmake/wine-run). The including file sets QEL_WINDOWS_ARCH (i686 or x86_64).
#
# The dependency prefix is <root>/<arch>-<hash of scripts/build-windows-deps>, where <root> is
# -DQEL_WINDOWS_DEPS=..., else the environment variable of that name, else
# ~/.cache/qel-windows-deps: the same rule the script follows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${QEL_WINDOWS_ARCH})

# The -posix compilers: the plain names are the win32 thread model, which lacks std::mutex.
set(_qel_target ${QEL_WINDOWS_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${_qel_target}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_qel_target}-g++-posix)
set(CMAKE_RC_COMPILER ${_qel_target}-windres)

if(NOT QEL_WINDOWS_DEPS)
  if(NOT "$ENV{QEL_WINDOWS_DEPS}" STREQUAL "")
    set(QEL_WINDOWS_DEPS "$ENV{QEL_WINDOWS_DEPS}")
  else()
    set(QEL_WINDOWS_DEPS "$ENV{HOME}/.cache/qel-windows-deps")
  endif()
endif()
file(SHA256 "${CMAKE_CURRENT_LIST_DIR}/../scripts/build-windows-deps" _qel_deps_hash)
string(SUBSTRING "${_qel_deps_hash}" 0 16 _qel_deps_hash)
set(QEL_WINDOWS_DEPS_PREFIX "${QEL_WINDOWS_DEPS}/${QEL_WINDOWS_ARCH}-${_qel_deps_hash}")
if(NOT EXISTS "${QEL_WINDOWS_DEPS_PREFIX}/.qel-windows-deps")
  message(FATAL_ERROR "No Windows libraries in ${QEL_WINDOWS_DEPS_PREFIX}: "
                      "run scripts/build-windows-deps ${QEL_WINDOWS_ARCH}")
endif()
# try_compile projects read this file again: hand them the same root.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QEL_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH "${QEL_WINDOWS_DEPS_PREFIX};/usr/${_qel_target}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must see only the cross-built .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${QEL_WINDOWS_DEPS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Everything static: the executables import only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(OPENSSL_USE_STATIC_LIBS ON)
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run")
