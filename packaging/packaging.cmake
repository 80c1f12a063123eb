# What every package format shares: the install rules, the package's name,
# version, summary and description, and the target's architecture in each
# format's own names. Each format's folder beside this file holds its own
# inputs, the CMake that makes its package, and its check.
#
# Components: "runtime" (the program and its gzipped manual page) and
# "docs" (LICENSE and CHANGELOG.md) make up a plain `cmake --install`. A
# package takes "runtime" and a component of its own format's files instead
# (packaging/debian, packaging/rpm).

find_program(GZIP gzip REQUIRED)

# gzip -9n: no name or time stored, so the bytes repeat from build to build.
# (The redirection in a shell of its own, the paths its arguments: VERBATIM
# quotes them whatever the checkout's path holds.)
add_custom_command(OUTPUT brevio.1.gz
  COMMAND sh -c "\"$1\" -9n -c \"$2\" >brevio.1.gz" sh ${GZIP} ${PROJECT_SOURCE_DIR}/src/brevio.1
  DEPENDS src/brevio.1
  COMMENT "Compressing the manual page"
  VERBATIM)
# One target owns the page: an output listed in two targets that build in
# parallel would be written by both at once.
add_custom_target(brevio_man_page ALL DEPENDS brevio.1.gz)

install(TARGETS brevio RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${PROJECT_BINARY_DIR}/brevio.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(FILES LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)

# Packaged programs are stripped as the distributions' helpers (dh_strip,
# brp-strip) strip them: every symbol, and the compiler's .comment and .note.
function(brevio_strip_in_package component)
  install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/brevio\")"
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()

set(brevio_contact "brevio maintainers <maintainers@brevio.example>")
set(CPACK_PACKAGE_NAME brevio)
set(CPACK_PACKAGE_VENDOR "brevio maintainers")
# Lower case, as Debian writes a synopsis; RPM and Arch capitalise it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "one-screen greeting with the machine's facts")
# In US English, which the distributions' spelling checks read.
set(CPACK_PACKAGE_DESCRIPTION "brevio prints a short summary of the machine in color when a shell
starts: user, host, distribution, shell, CPU, kernel and the time since
boot. It links the C library alone and starts about as fast as a program
that reads these facts can.")
set(CPACK_PACKAGE_CONTACT "${brevio_contact}")

# The target's architecture as Debian and RPM name it, and the machine that
# readelf names in its ELF header, from the processor CMake reports
# (natively the host's, in a cross build the toolchain file's).
set(brevio_debian_arch "")
set(brevio_rpm_arch "")
set(brevio_elf_machine "")
foreach(row
    "x86_64|amd64:amd64:x86_64:Advanced Micro Devices X86-64"
    "aarch64|arm64:arm64:aarch64:AArch64"
    "armv7l|armv7|armhf|arm:armhf:armv7hl:ARM"
    "i686|i586|i486|i386|x86:i386:i686:Intel 80386"
    "ppc64le|powerpc64le:ppc64el:ppc64le:PowerPC64"
    "riscv64:riscv64:riscv64:RISC-V"
    "s390x:s390x:s390x:IBM S/390")
  string(REPLACE ":" ";" fields "${row}")
  list(GET fields 0 names)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(${names})$")
    list(GET fields 1 brevio_debian_arch)
    list(GET fields 2 brevio_rpm_arch)
    list(GET fields 3 brevio_elf_machine)
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/debian/debian.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/rpm/rpm.cmake)

# Read by cpack when it starts, once the program is built: what depends on
# the generator or on the built binary.
set(BREVIO_PACKAGE_BINARY "${PROJECT_BINARY_DIR}/brevio")
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack_project_config.cmake.in cpack_project_config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/cpack_project_config.cmake")
include(CPack)

# The release source archive, brevio-<version>.tar.gz, made by git from the
# checked-out commit: only what is committed, and the same bytes each time
# (git's own gzip, file times from the commit). The Arch and Termux recipes
# build from it.
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
  add_custom_target(dist
    COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" archive --format=tar.gz
            --prefix=brevio-${PROJECT_VERSION}/ -o "${PROJECT_BINARY_DIR}/brevio-${PROJECT_VERSION}.tar.gz" HEAD
    COMMENT "Writing brevio-${PROJECT_VERSION}.tar.gz from the checked-out commit"
    VERBATIM)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/arch/arch.cmake)
