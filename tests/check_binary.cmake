# Checks the built binary's dynamic dependencies and, for the Linux
# variant, that no Termux path was compiled in.
execute_process(COMMAND readelf -d ${BINARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${BINARY}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dynamic}")
if(NOT needed MATCHES "libc\\.so\\.6")
  message(FATAL_ERROR "libc.so.6 is not NEEDED: ${needed}")
endif()
# Beside libc.so.6, only the C library's own dynamic loader may be named,
# which the kernel has mapped already as the program's interpreter: on
# AArch64 glibc keeps the stack-protector guard there.
execute_process(COMMAND readelf -l ${BINARY} OUTPUT_VARIABLE headers)
string(REGEX MATCH "interpreter: [^]]*/([^]/]+)\\]" interp "${headers}")
set(loader "${CMAKE_MATCH_1}")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" name "${entry}")
  if(NOT name STREQUAL "libc.so.6" AND NOT (loader AND name STREQUAL loader))
    message(FATAL_ERROR "more than the C library is NEEDED: ${needed}")
  endif()
endforeach()
if(NOT ANDROID_VARIANT)
  file(STRINGS ${BINARY} termux REGEX "com\\.termux")
  if(termux)
    message(FATAL_ERROR "the Linux build holds a Termux path: ${termux}")
  endif()
endif()
