# libc6_depends_from(BINARY READELF OUT): "libc6 (>= X.Y)" for the newest
# GLIBC_X.Y symbol version that BINARY needs, which is the first C library
# release that has everything it calls.
function(libc6_depends_from binary readelf out)
  execute_process(COMMAND "${readelf}" -V --wide "${binary}"
    OUTPUT_VARIABLE versions RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${readelf} -V failed on ${binary}")
  endif()
  string(REGEX MATCHALL "Name: GLIBC_[0-9]+\\.[0-9]+(\\.[0-9]+)?" names "${versions}")
  set(newest "")
  foreach(name IN LISTS names)
    string(REPLACE "Name: GLIBC_" "" v "${name}")
    if(newest STREQUAL "" OR v VERSION_GREATER newest)
      set(newest "${v}")
    endif()
  endforeach()
  if(newest STREQUAL "")
    message(FATAL_ERROR "${binary} needs no GLIBC symbol version")
  endif()
  set(${out} "libc6 (>= ${newest})" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND BINARY)
  # cmake -DBINARY=... -DREADELF=... -P libc_depends.cmake prints it.
  libc6_depends_from("${BINARY}" "${READELF}" depends)
  message("${depends}")
endif()
