# Build for x86-64 (amd64) with the triplet's own compiler
# (x86_64-linux-gnu-g++, Debian's native one), as the release builds do
# against another C library. The rest is shared: cmake/linux-cross.cmake.
set(brevio_triplet x86_64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(brevio_qemu qemu-x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

# Linked against the machine's own C library, the binaries run as they are.
set(CMAKE_CROSSCOMPILING_EMULATOR "")
