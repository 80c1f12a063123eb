# Cross-build for AArch64 (arm64):
# Debian's g++-aarch64-linux-gnu, tests under qemu-aarch64.
# The rest is shared: cmake/linux-cross.cmake.
set(brevio_triplet aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(brevio_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
