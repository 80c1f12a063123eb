# What every cross-build for Linux shares, read by the per-architecture
# toolchain files (cmake/<triplet>.cmake), which set brevio_triplet, the
# processor and the qemu-user emulator before including it. The compilers
# are Debian's cross compilers (g++-<triplet>), the C library is the one
# they find under /usr/<triplet>, and ctest runs the results under
# qemu-user (package qemu-user) with that library.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${brevio_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${brevio_triplet}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${brevio_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# An absolute path: the tests exec it themselves to run the built binary.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/${brevio_qemu} -L /usr/${brevio_triplet})
