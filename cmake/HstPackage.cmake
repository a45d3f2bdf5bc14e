# Release archives (CPack, ZIP), Windows build only:
#   HighSpeedTimer-<version>-win32.zip          bin/ (the module only), include/, lib/, demo/, tools/,
#                                                README.txt; cpack --config CPackConfig.cmake
#   HighSpeedTimer-<version>-win32-symbols.zip  the PDBs, laid out like the first archive;
#                                                cpack --config CPackSymbolsConfig.cmake
# Each has one top folder named like the archive. Time stamps come from SOURCE_DATE_EPOCH, which
# scripts/release.sh sets to the commit's time, so the same commit gives the same archives.
set(HST_PACKAGE_BASENAME "HighSpeedTimer-${PROJECT_VERSION}-win32")
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME HighSpeedTimer)
set(CPACK_PACKAGE_VENDOR "HighSpeedTimer")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "HighSpeedTimer channel module")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${HST_PACKAGE_BASENAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_STRIP_FILES OFF)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "")
foreach(component Runtime Development Demo Tools)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR}" "${PROJECT_NAME}" ${component} "/")
endforeach()
include(CPack)

file(WRITE ${CMAKE_BINARY_DIR}/CPackSymbolsConfig.cmake
"include(\"${CMAKE_BINARY_DIR}/CPackConfig.cmake\")
set(CPACK_PACKAGE_FILE_NAME \"${HST_PACKAGE_BASENAME}-symbols\")
set(CPACK_INSTALL_CMAKE_PROJECTS \"${CMAKE_BINARY_DIR};${PROJECT_NAME};Symbols;/\")
")
