# Cross-build for 32-bit ARM, hard float (armhf):
# Debian's g++-arm-linux-gnueabihf, tests under qemu-arm.
# The rest is shared: cmake/linux-cross.cmake.
set(brevio_triplet arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(brevio_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
