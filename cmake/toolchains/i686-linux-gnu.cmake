# SPDX-License-Identifier: MIT
# Cross build for 32-bit x86 Linux with Debian's g++-i686-linux-gnu (which
# targets i686: no SSE2 unless asked for, so the portable code, and the AVX2
# path behind its runtime check). On an x86-64 build machine the tests run
# natively through the target's dynamic loader, elsewhere under qemu-i386.
#   cmake -S . -B build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZQHEVC_CROSS_TRIPLE i686-linux-gnu)
set(ZQHEVC_CROSS_QEMU qemu-i386)
if(CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(ZQHEVC_CROSS_LOADER /usr/i686-linux-gnu/lib/ld-linux.so.2)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
