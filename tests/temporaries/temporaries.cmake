# The tests' temporary folders (see CMakeLists.txt here). Included by ctest
# as it starts: sets each test's TMPDIR and empties the folders (native),
# or empties Wine's temporary folders of the tests' scratch folders of
# earlier runs and notes what else stands there (windows). Run with
# -DQ4V_TEMPORARIES_CHECK=ON -P after the other tests: names what they
# left there, removes it, and fails when there was anything.
#   Q4V_TEMPORARIES_MODE    native or windows
#   Q4V_TEMPORARIES_ROOT    the folder of the tests' folders, <build>/test-tmp
#   Q4V_TEMPORARIES_TESTS   the tests (when included)
#   Q4V_TEMPORARIES_PREFIX  the Wine prefix when WINEPREFIX is not set

# The entries of Wine's temporary folders of the prefix's users, as paths.
function(q4v_wine_temporaries out)
  set(prefix "$ENV{WINEPREFIX}")
  if(prefix STREQUAL "")
    set(prefix "${Q4V_TEMPORARIES_PREFIX}")
  endif()
  file(GLOB entries LIST_DIRECTORIES true "${prefix}/drive_c/users/*/Temp/*")
  list(SORT entries)
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

set(before "${Q4V_TEMPORARIES_ROOT}/wine-temp-before.txt")

if(NOT Q4V_TEMPORARIES_CHECK)
  file(REMOVE_RECURSE "${Q4V_TEMPORARIES_ROOT}")
  file(MAKE_DIRECTORY "${Q4V_TEMPORARIES_ROOT}")
  if(Q4V_TEMPORARIES_MODE STREQUAL "windows")
    # What the tests' scratch folders of earlier runs left there goes.
    q4v_wine_temporaries(entries)
    foreach(entry IN LISTS entries)
      get_filename_component(name "${entry}" NAME)
      if(name MATCHES "^q4v-")
        file(REMOVE_RECURSE "${entry}")
      endif()
    endforeach()
    q4v_wine_temporaries(entries)
    file(WRITE "${before}" "${entries}")
  else()
    foreach(test IN LISTS Q4V_TEMPORARIES_TESTS)
      file(MAKE_DIRECTORY "${Q4V_TEMPORARIES_ROOT}/${test}")
      set_tests_properties(${test} PROPERTIES ENVIRONMENT_MODIFICATION "TMPDIR=set:${Q4V_TEMPORARIES_ROOT}/${test}")
    endforeach()
  endif()
  return()
endif()

set(left)
if(Q4V_TEMPORARIES_MODE STREQUAL "windows")
  q4v_wine_temporaries(now)
  set(stood)
  if(EXISTS "${before}")
    file(READ "${before}" stood)
  endif()
  foreach(entry IN LISTS now)
    list(FIND stood "${entry}" at)
    if(at EQUAL -1)
      list(APPEND left "${entry}")
    endif()
  endforeach()
else()
  file(GLOB left LIST_DIRECTORIES true "${Q4V_TEMPORARIES_ROOT}/*/*")
  list(SORT left)
endif()
if(left)
  list(LENGTH left count)
  set(text)
  foreach(entry IN LISTS left)
    string(REPLACE "${Q4V_TEMPORARIES_ROOT}/" "" shown "${entry}")
    string(APPEND text "  ${shown}\n")
    file(REMOVE_RECURSE "${entry}")
  endforeach()
  message(FATAL_ERROR "${count} temporary files and folders left by the tests (now removed):\n${text}")
endif()
message(STATUS "no temporary file left by the tests")
