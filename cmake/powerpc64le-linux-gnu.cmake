# Cross-build for 64-bit POWER, little-endian (ppc64el):
# Debian's g++-powerpc64le-linux-gnu, tests under qemu-ppc64le.
# The rest is shared: cmake/linux-cross.cmake.
set(brevio_triplet powerpc64le-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(brevio_qemu qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
