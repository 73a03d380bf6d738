# Read by cpack once per generator: the installer and the archive are
# named apart, q4vload-<version>-setup.exe and q4vload-<version>-win32.zip.
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "q4vload-${CPACK_PACKAGE_VERSION}-setup")
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_PACKAGE_FILE_NAME "q4vload-${CPACK_PACKAGE_VERSION}-win32")
endif()
