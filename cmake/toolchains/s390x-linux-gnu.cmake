# SPDX-License-Identifier: MIT
# Cross build for s390x Linux (big-endian) with Debian's
# g++-s390x-linux-gnu; the tests run under qemu-s390x (qemu-user).
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ZQHEVC_CROSS_TRIPLE s390x-linux-gnu)
set(ZQHEVC_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
