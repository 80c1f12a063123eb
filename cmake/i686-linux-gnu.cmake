# Cross-build for 32-bit x86 (i386): Debian's g++-i686-linux-gnu. The rest
# is shared: cmake/linux-cross.cmake.
set(brevio_triplet i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(brevio_qemu qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

# An x86-64 kernel runs i386 code itself: there the tests run the binaries
# through the cross C library's own loader, with no emulator. That is also
# what works with qemu-user 7.2 (Debian 12), whose i386 guests hang after
# fork. Where the kernel cannot run the loader, qemu-i386 runs the tests.
execute_process(COMMAND /usr/${brevio_triplet}/lib/ld-linux.so.2 --version
  RESULT_VARIABLE brevio_native_i386 OUTPUT_QUIET ERROR_QUIET)
if(brevio_native_i386 EQUAL 0)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/${brevio_triplet}/lib/ld-linux.so.2 --library-path /usr/${brevio_triplet}/lib)
endif()
