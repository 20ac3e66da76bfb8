# SPDX-License-Identifier: LGPL-2.1-or-later
# Cross build for 64-bit Arm Debian hosts with Debian's cross toolchain (crossbuild-essential-arm64)
# and the :arm64 development packages installed through multiarch:
#   cmake -S . -B build/arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# No sysroot: the arm64 libraries and headers live beside the host's, in the multiarch directories
# /usr/lib/aarch64-linux-gnu and /usr/include/aarch64-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# ctest (and the test discovery at build time) runs the arm64 test programs through the user-mode
# emulator, called explicitly: no binfmt handler is needed on the machine. With the interpreter
# prefix "/" (the libraries are the host's multiarch ones anyway): under any other prefix, such as
# the one Debian's qemu is built with, qemu looks each absolute path of a system call up under it,
# holding a lock of its own that a fork does not reset, and a child forked while another thread
# held it waits for ever at its own first path. The end-to-end harness passes the same prefix.
find_program(KORVANTHEL_QEMU_AARCH64 qemu-aarch64-static)
if(KORVANTHEL_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVANTHEL_QEMU_AARCH64} -L /)
endif()

# pkg-config must report the arm64 .pc files only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# GNUInstallDirs gives Debian's multiarch library directory to native builds only. With the prefix
# /usr, a cross build's libraries (the NSS module) go there as well: /usr/lib/aarch64-linux-gnu.
if(CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$" AND NOT DEFINED CMAKE_INSTALL_LIBDIR)
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries")
endif()
