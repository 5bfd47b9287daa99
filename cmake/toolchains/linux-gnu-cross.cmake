# SPDX-License-Identifier: MIT
# Shared part of the Debian cross toolchains of this folder: the file that
# includes this one sets ZQHEVC_CROSS_TRIPLE (e.g. aarch64-linux-gnu),
# CMAKE_SYSTEM_PROCESSOR and ZQHEVC_CROSS_QEMU (qemu-user's binary for the
# target, e.g. qemu-aarch64).
#
# Compilers: Debian's g++-TRIPLE (apt-get install g++-aarch64-linux-gnu).
# Target libraries and headers: /usr/TRIPLE and the multiarch folders.
# Target binaries (tests, GoogleTest's test discovery) run through
# CMAKE_CROSSCOMPILING_EMULATOR: qemu-user with the target's libraries, or
# the target's own dynamic loader where the build machine runs the target's
# code itself (ZQHEVC_CROSS_LOADER).
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${ZQHEVC_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZQHEVC_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${ZQHEVC_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(ZQHEVC_CROSS_LOADER AND EXISTS ${ZQHEVC_CROSS_LOADER})
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${ZQHEVC_CROSS_LOADER} --library-path /usr/${ZQHEVC_CROSS_TRIPLE}/lib)
else()
  find_program(ZQHEVC_CROSS_QEMU_PATH NAMES ${ZQHEVC_CROSS_QEMU} ${ZQHEVC_CROSS_QEMU}-static)
  if(ZQHEVC_CROSS_QEMU_PATH)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ZQHEVC_CROSS_QEMU_PATH} -L /usr/${ZQHEVC_CROSS_TRIPLE})
  endif()
endif()

# The build machine's pkg-config files describe the build machine's
# libraries: only the target's are looked at (none, unless the target's
# -dev packages are installed).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${ZQHEVC_CROSS_TRIPLE}/pkgconfig:/usr/${ZQHEVC_CROSS_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Off by default in a cross build: the GStreamer element, the benchmarks and
# hevcparse's containers (libavformat) need the target's libraries.
set(ZQHEVC_BUILD_GSTREAMER OFF CACHE BOOL "Build the hevccheck GStreamer element")
set(ZQHEVC_BUILD_BENCH OFF CACHE BOOL "Build the benchmarks")
set(ZQHEVC_WITH_LIBAVFORMAT OFF CACHE BOOL "hevcparse reads containers (libavformat)")
