# What is installed, and the Debian package made from it with CPack.
#
# Components: "runtime" (the program and its gzipped manual page) and
# "docs" (LICENSE and CHANGELOG.md) make up a plain `cmake --install`. The
# package takes "runtime" and "debian" instead: Debian wants its own
# machine-readable copyright file and a changelog in its own format, and no
# second copy of the licence.

find_program(GZIP gzip REQUIRED)

# gzip -9n: no name or time stored, so the bytes repeat from build to build.
add_custom_command(OUTPUT brevio.1.gz
  COMMAND ${GZIP} -9n -c ${PROJECT_SOURCE_DIR}/src/brevio.1 > brevio.1.gz
  DEPENDS src/brevio.1
  COMMENT "Compressing the manual page")

set(brevio_contact "brevio maintainers <maintainers@brevio.example>")
add_custom_command(OUTPUT debian/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/CHANGELOG.md
          -DOUTPUT=${PROJECT_BINARY_DIR}/debian/changelog.gz -DPACKAGE=brevio
          "-DMAINTAINER=${brevio_contact}" -DGZIP=${GZIP}
          -P ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake
  DEPENDS CHANGELOG.md cmake/debian_changelog.cmake
  COMMENT "Writing the Debian changelog"
  VERBATIM)
add_custom_target(brevio_docs ALL DEPENDS brevio.1.gz debian/changelog.gz)

install(TARGETS brevio RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${PROJECT_BINARY_DIR}/brevio.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(FILES LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)
install(FILES packaging/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
# As dh_strip does for a program: every symbol, and the compiler's
# .comment and .note sections.
install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/brevio\")"
  COMPONENT debian EXCLUDE_FROM_ALL)

# cpack -G DEB in the build tree: brevio_<version>_<arch>.deb.
set(CPACK_PACKAGE_NAME brevio)
set(CPACK_PACKAGE_VENDOR "brevio maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "one-screen greeting with the machine's facts")
set(CPACK_PACKAGE_DESCRIPTION "brevio prints a short coloured summary of the machine at shell start:
user, host, distribution, shell, CPU, kernel and uptime. It links the C
library alone and starts about as fast as a program that reads these
facts can.")
set(CPACK_PACKAGE_CONTACT "${brevio_contact}")
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${PROJECT_BINARY_DIR};brevio;runtime;/"
  "${PROJECT_BINARY_DIR};brevio;debian;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

if(CMAKE_CROSSCOMPILING)
  # dpkg knows the host's architecture only, and dpkg-shlibdeps cannot name
  # the package behind a cross C library: the architecture comes from the
  # target, the libc6 version from the binary's GLIBC symbol versions.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  endif()
  set(BREVIO_PACKAGE_BINARY "${PROJECT_BINARY_DIR}/brevio")
  configure_file(cmake/cpack_project_config.cmake.in cpack_project_config.cmake @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/cpack_project_config.cmake")
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)

# The release source archive, brevio-<version>.tar.gz, made by git from the
# checked-out commit: only what is committed, and the same bytes each time
# (git's own gzip, file times from the commit).
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
  add_custom_target(dist
    COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" archive --format=tar.gz
            --prefix=brevio-${PROJECT_VERSION}/ -o "${PROJECT_BINARY_DIR}/brevio-${PROJECT_VERSION}.tar.gz" HEAD
    COMMENT "Writing brevio-${PROJECT_VERSION}.tar.gz from the checked-out commit"
    VERBATIM)
endif()
