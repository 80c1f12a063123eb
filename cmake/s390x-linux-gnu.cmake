# Cross-build for IBM Z, big-endian (s390x):
# Debian's g++-s390x-linux-gnu, tests under qemu-s390x.
# The rest is shared: cmake/linux-cross.cmake.
set(brevio_triplet s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(brevio_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
