# Toolchain file: macOS on 64-bit x86 (Intel Macs), cross-built with Zig (see macos-zig.cmake).
set(TINTDOCK_MACOS_ARCH x86_64)
include("${CMAKE_CURRENT_LIST_DIR}/macos-zig.cmake")
