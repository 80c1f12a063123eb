# The Debian package, brevio_<version>_<arch>.deb, with `cpack -G DEB`.
# Beside the runtime files it takes the "debian" component: Debian wants its
# own machine-readable copyright file and a changelog in its own format, and
# no second copy of the licence.

add_custom_command(OUTPUT debian/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DFORMAT=debian -DINPUT=${PROJECT_SOURCE_DIR}/CHANGELOG.md
          -DOUTPUT=${PROJECT_BINARY_DIR}/debian/changelog.gz -DPACKAGE=brevio
          "-DMAINTAINER=${brevio_contact}" -DGZIP=${GZIP}
          -P ${CMAKE_CURRENT_LIST_DIR}/../changelog.cmake
  DEPENDS CHANGELOG.md packaging/changelog.cmake
  COMMENT "Writing the Debian changelog"
  VERBATIM)
add_custom_target(brevio_debian_files ALL DEPENDS debian/changelog.gz)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
brevio_strip_in_package(debian)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

if(CMAKE_CROSSCOMPILING)
  # dpkg knows the host's architecture only, and dpkg-shlibdeps cannot name
  # the package behind a cross C library: the architecture comes from the
  # target, the libc6 version from the binary's GLIBC symbol versions
  # (cpack_project_config.cmake.in).
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${brevio_debian_arch})
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# The check, where dpkg can make the package: natively dpkg-shlibdeps is
# needed for Depends, across architectures only dpkg-deb.
find_program(DPKG_DEB dpkg-deb)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(LINTIAN lintian)
if(BUILD_TESTING AND NOT BREVIO_SANITIZE AND DPKG_DEB AND (DPKG_SHLIBDEPS OR CMAKE_CROSSCOMPILING))
  if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    set(package_arch ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
  else()
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE package_arch OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(LINTIAN)
    set(package_test debian_package_passes_lintian)
    set(lintian_flag --lintian)
  else()
    set(package_test debian_package)
    set(lintian_flag)
  endif()
  add_test(NAME ${package_test}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/package_test.sh ${CMAKE_BINARY_DIR} ${package_arch}
            ${brevio_elf_machine} ${CMAKE_READELF} ${CMAKE_CXX_COMPILER} ${BREVIO_ANDROID} ${lintian_flag}
            ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()
