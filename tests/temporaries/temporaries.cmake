# Included by ctest as it starts (see CMakeLists.txt here): the tests'
# temporary folders made afresh by temporaries.sh, and natively each
# test's TMPDIR set to its own.
#   Q4V_TEMPORARIES_SCRIPT  temporaries.sh
#   Q4V_TEMPORARIES_MODE    native or windows
#   Q4V_TEMPORARIES_ROOT    the folder of the tests' folders, <build>/test-tmp
#   Q4V_TEMPORARIES_PREFIX  the Wine prefix when WINEPREFIX is not set
#   Q4V_TEMPORARIES_TESTS   the tests
execute_process(COMMAND sh "${Q4V_TEMPORARIES_SCRIPT}" start "${Q4V_TEMPORARIES_MODE}" "${Q4V_TEMPORARIES_ROOT}"
                        "${Q4V_TEMPORARIES_PREFIX}" ${Q4V_TEMPORARIES_TESTS})
if(Q4V_TEMPORARIES_MODE STREQUAL "native")
  foreach(test IN LISTS Q4V_TEMPORARIES_TESTS)
    set_tests_properties(${test} PROPERTIES ENVIRONMENT_MODIFICATION "TMPDIR=set:${Q4V_TEMPORARIES_ROOT}/${test}")
  endforeach()
endif()
