# Toolchain file: macOS on 64-bit Arm (Apple silicon), cross-built with Zig (see macos-zig.cmake).
set(TINTDOCK_MACOS_ARCH aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/macos-zig.cmake")
