# The RPM package for Fedora, openSUSE and RHEL, brevio-<version>-1.<arch>.rpm,
# with `cpack -G RPM`. Beside the runtime files it takes the "rpm" component:
# the licence where these distributions keep licences, marked as one, and
# the changelog among the docs; the package's %changelog comes from the same
# CHANGELOG.md.

add_custom_command(OUTPUT rpm/changelog
  COMMAND ${CMAKE_COMMAND} -DFORMAT=rpm -DINPUT=${PROJECT_SOURCE_DIR}/CHANGELOG.md
          -DOUTPUT=${PROJECT_BINARY_DIR}/rpm/changelog -DPACKAGE=brevio
          "-DMAINTAINER=${brevio_contact}" -DRELEASE=1
          -P ${CMAKE_CURRENT_LIST_DIR}/../changelog.cmake
  DEPENDS CHANGELOG.md packaging/changelog.cmake
  COMMENT "Writing the RPM changelog"
  VERBATIM)
add_custom_target(brevio_rpm_files ALL DEPENDS rpm/changelog)

set(brevio_rpm_licensedir ${CMAKE_INSTALL_DATADIR}/licenses/brevio)
install(FILES LICENSE DESTINATION ${brevio_rpm_licensedir} COMPONENT rpm EXCLUDE_FROM_ALL)
install(FILES CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT rpm EXCLUDE_FROM_ALL)
brevio_strip_in_package(rpm)

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_URL "${PROJECT_HOMEPAGE_URL}")
string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 0 1 first)
string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 1 -1 rest)
string(TOUPPER "${first}" first)
set(CPACK_RPM_PACKAGE_SUMMARY "${first}${rest}")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_CHANGELOG_FILE "${PROJECT_BINARY_DIR}/rpm/changelog")
set(CPACK_RPM_USER_FILELIST
  "%license /usr/${brevio_rpm_licensedir}/LICENSE"
  "%doc /usr/${CMAKE_INSTALL_DOCDIR}/CHANGELOG.md")
# The package owns its own directories only; the standard ones belong to
# the distribution's filesystem package.
list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/share/man /usr/share/man/man1 /usr/share/licenses)
# Requires come from rpm's own ELF dependency generator (libc.so.6 with its
# symbol versions, rtld); the package is not relocatable.
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${brevio_contact}
%define _build_id_links none
%define __strip ${CMAKE_STRIP}
%define __objdump ${CMAKE_OBJDUMP}")
if(CMAKE_CROSSCOMPILING)
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${brevio_rpm_arch})
endif()

# The check: rpmbuild makes the package, rpmlint judges it by Fedora's
# policy (rpmlint.toml), and rpm installs and removes it in an empty root.
find_program(RPMBUILD rpmbuild)
find_program(RPMLINT rpmlint)
if(BUILD_TESTING AND NOT BREVIO_SANITIZE AND RPMBUILD AND RPMLINT)
  add_test(NAME rpm_package_passes_rpmlint
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/package_test.sh ${CMAKE_BINARY_DIR} ${brevio_rpm_arch}
            ${brevio_elf_machine} ${CMAKE_READELF} ${CMAKE_CXX_COMPILER} ${BREVIO_ANDROID}
            ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()
