# Included by ctest as it starts (see CMakeLists.txt here): the run's
# temporary folders made by temporaries.sh, and natively each test's
# TMPDIR set to its own there.
#   Q4V_TEMPORARIES_SCRIPT  temporaries.sh
#   Q4V_TEMPORARIES_MODE    native or windows
#   Q4V_TEMPORARIES_ROOT    the folder of the runs' folders, <build>/test-tmp
#   Q4V_TEMPORARIES_PREFIX  the Wine prefix when WINEPREFIX is not set
#   Q4V_TEMPORARIES_TESTS   the tests
execute_process(COMMAND sh "${Q4V_TEMPORARIES_SCRIPT}" start "${Q4V_TEMPORARIES_MODE}" "${Q4V_TEMPORARIES_ROOT}"
                        "${Q4V_TEMPORARIES_PREFIX}" ${Q4V_TEMPORARIES_TESTS}
                OUTPUT_VARIABLE run RESULT_VARIABLE failed)
if(failed OR run STREQUAL "")
  message(WARNING "temporaries.sh: no folder for the run's temporary files")
  return()
endif()
if(Q4V_TEMPORARIES_MODE STREQUAL "native")
  foreach(test IN LISTS Q4V_TEMPORARIES_TESTS)
    set_tests_properties(${test} PROPERTIES ENVIRONMENT_MODIFICATION "TMPDIR=set:${run}/${test}")
  endforeach()
endif()
