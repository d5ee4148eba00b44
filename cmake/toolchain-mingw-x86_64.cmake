# 64-bit Windows: the same sources, for running the tests under Wine where the kernel cannot
# execute 32-bit code (64-bit Wine runs only 64-bit programs there).
set(QEL_WINDOWS_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
