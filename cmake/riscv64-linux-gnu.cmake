# Cross-build for 64-bit RISC-V (riscv64):
# Debian's g++-riscv64-linux-gnu, tests under qemu-riscv64.
# The rest is shared: cmake/linux-cross.cmake.
set(brevio_triplet riscv64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(brevio_qemu qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
