# The hardening every Debian binary carries, set here because CMake reads
# no CPPFLAGS and a plain build must not depend on the caller's flags. Each
# flag is used only where the compiler or linker takes it, so that the NDK
# and Termux's clang configure as well.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

check_pie_supported(LANGUAGES CXX)
set(brevio_hardening_compile)
set(brevio_hardening_link)

foreach(flag
    -fstack-protector-strong
    -fstack-clash-protection
    -fcf-protection               # x86-64: indirect branch tracking, shadow stack
    -mbranch-protection=standard  # AArch64: pointer authentication, BTI
    -fno-plt)                     # calls go through the GOT, bound at start
  string(MAKE_C_IDENTIFIER "brevio_has${flag}" var)
  check_cxx_compiler_flag(${flag} ${var})
  if(${var})
    list(APPEND brevio_hardening_compile ${flag})
  endif()
endforeach()

check_linker_flag(CXX "LINKER:-z,relro,-z,now" brevio_has_relro_now)
if(brevio_has_relro_now)
  list(APPEND brevio_hardening_link "LINKER:-z,relro,-z,now")
endif()

# Fortified string and stdio calls need the optimiser; a _FORTIFY_SOURCE the
# caller chose already is kept.
if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
  list(APPEND brevio_hardening_compile "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
endif()

# Paths of the source tree stay out of the objects, so that builds in
# different directories give the same bytes.
check_cxx_compiler_flag("-ffile-prefix-map=a=b" brevio_has_file_prefix_map)
if(brevio_has_file_prefix_map)
  list(APPEND brevio_hardening_compile "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")
endif()

# The probes' library is compiled as position-independent executable code,
# not as the -fPIC that CMake gives static libraries: that would route every
# call between its units through the GOT.
function(brevio_harden target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  elseif(CMAKE_CXX_LINK_PIE_SUPPORTED)
    target_compile_options(${target} PUBLIC ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  endif()
  target_compile_options(${target} PRIVATE ${brevio_hardening_compile})
  target_link_options(${target} PRIVATE ${brevio_hardening_link})
endfunction()
