# The Arch package is built by makepkg from PKGBUILD and the release
# archive, not by CPack; its check runs natively on x86_64 where makepkg and
# what it needs are (pacman, bsdtar, fakeroot) and git can make the archive.
find_program(MAKEPKG makepkg)
find_program(PACMAN pacman)
find_program(BSDTAR bsdtar)
find_program(FAKEROOT fakeroot)
if(BUILD_TESTING AND NOT BREVIO_SANITIZE AND NOT CMAKE_CROSSCOMPILING AND TARGET dist
   AND CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64" AND MAKEPKG AND PACMAN AND BSDTAR AND FAKEROOT)
  add_test(NAME arch_package
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/package_test.sh ${CMAKE_BINARY_DIR} ${brevio_elf_machine} ${CMAKE_READELF}
            ${CMAKE_CXX_COMPILER})
endif()
