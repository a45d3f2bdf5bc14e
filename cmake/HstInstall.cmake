# Install layout, split by who needs what, so that nothing installed can overwrite an engine's own
# files:
#   bin/                           Runtime      the module: the one file that goes into an engine
#   include/HighSpeedTimer/        Development  SDK headers, in a folder of their own so their generic
#   lib/, lib/cmake/HighSpeedTimer/             host names cannot shadow an engine SDK's headers;
#                                               import libraries; without the MSVC runtime the
#                                               start-up libraries and the kernel32 and runtime
#                                               import libraries; the CMake package and the
#                                               cross toolchain file
#   docs/sdk.md                    Development  the plug-in author's guide
#   examples/derived-channel/      Development  the example module, built from the archive alone
#   demo/                          Demo         the demo host with the stand-in core library, for
#                                               trying the timer without an engine
#   tools/                         Tools        programs for users (the engine check)
#   bin/*.pdb, demo/*.pdb, ...     Symbols      PDBs, shipped in an archive of their own
# The stand-in core library is never installed into bin/, and the package does not need it: its
# import library describes the engine's library to a derived class and replaces nothing.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(HST_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/HighSpeedTimer)
set(HST_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/HighSpeedTimer)

install(FILES
  timer/Zem_HighSpeedTimer.h timer/HighSpeedTimerApi.h plugin/HighSpeedTimerPlugin.h
  ${HST_IDENTITY_DIR}/HighSpeedTimerIdentity.h
  host/ChannelType.h host/DllInterface.h host/HostForward.h host/Kro_Channel.h host/VelkorApi.h
  startup/PlacementNew.h
  DESTINATION ${HST_INSTALL_INCLUDEDIR} COMPONENT Development)

# What a client's own module or program needs in place of the MSVC runtime: the start-up libraries
# and the import libraries of kernel32.dll and of the runtime DLL, for HighSpeedTimer::ModuleStartup
# and ::ProgramStartup; and the toolchain file that builds with them. With the MSVC runtime the
# targets are empty and nothing of this is installed.
if(WIN32 AND HST_NO_MSVC_RUNTIME)
  set(HST_PACKAGE_STARTUP ON)
  install(FILES $<TARGET_FILE:hst_module_startup> $<TARGET_FILE:hst_program_startup>
    ${HST_KERNEL32_LIB} ${HST_RUNTIME_LIB}
    DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
  install(FILES cmake/i686-windows-msvc.cmake DESTINATION ${HST_INSTALL_CMAKEDIR} COMPONENT Development)
  get_filename_component(HST_KERNEL32_LIB_NAME ${HST_KERNEL32_LIB} NAME)
  get_filename_component(HST_RUNTIME_LIB_NAME ${HST_RUNTIME_LIB} NAME)
else()
  set(HST_PACKAGE_STARTUP OFF)
endif()

set_target_properties(HighSpeedTimerModule PROPERTIES EXPORT_NAME Module)
install(TARGETS HighSpeedTimerModule hst_host_headers hst_identity EXPORT HighSpeedTimerTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT HighSpeedTimerTargets NAMESPACE HighSpeedTimer::
  DESTINATION ${HST_INSTALL_CMAKEDIR} COMPONENT Development)

# The stand-in: its import library (or, natively, the shared object a derived class links) for the
# SDK, its DLL for the demo only.
if(WIN32)
  install(FILES $<TARGET_LINKER_FILE:Velkor> DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
  install(FILES $<TARGET_FILE:Velkor> DESTINATION demo COMPONENT Demo)
  set(HST_VELKOR_LINK_DIR ${CMAKE_INSTALL_LIBDIR})
  set(HST_VELKOR_LINK_FILE "$<TARGET_LINKER_FILE_NAME:Velkor>")
else()
  # Natively the stand-in is the only core library there is; the module finds it beside itself.
  install(FILES $<TARGET_FILE:Velkor> DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  set(HST_VELKOR_LINK_DIR ${CMAKE_INSTALL_BINDIR})
  set(HST_VELKOR_LINK_FILE "$<TARGET_FILE_NAME:Velkor>")
endif()
install(TARGETS hst_demo RUNTIME DESTINATION demo COMPONENT Demo)
# The Windows archive's texts have CRLF line endings, whatever the checkout has: the READMEs, the
# plug-in author's guide, the check's details and the example's README. The example's sources go
# as they are.
if(WIN32)
  set(hst_newline_style CRLF)
else()
  set(hst_newline_style UNIX)
endif()
foreach(text IN ITEMS packaging/README-demo.txt packaging/README-user.txt docs/sdk.md docs/checking.md
                      examples/derived-channel/README.md)
  # Copied as they are (a decorated name holds '@'), with the line ends changed; the copy is
  # rewritten only when it changes, and an edit of the text configures the build again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${text})
  file(READ ${PROJECT_SOURCE_DIR}/${text} content)
  string(REPLACE "\r\n" "\n" content "${content}")
  if(hst_newline_style STREQUAL "CRLF")
    string(REPLACE "\n" "\r\n" content "${content}")
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/archive_texts/${text}.new "${content}")
  configure_file(${CMAKE_BINARY_DIR}/archive_texts/${text}.new ${CMAKE_BINARY_DIR}/archive_texts/${text} COPYONLY)
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/archive_texts/packaging/README-demo.txt DESTINATION demo RENAME README.txt COMPONENT Demo)
install(FILES ${CMAKE_BINARY_DIR}/archive_texts/packaging/README-user.txt DESTINATION . RENAME README.txt COMPONENT Runtime)
install(FILES ${CMAKE_BINARY_DIR}/archive_texts/docs/sdk.md DESTINATION docs COMPONENT Development)
install(FILES ${CMAKE_BINARY_DIR}/archive_texts/docs/checking.md DESTINATION docs COMPONENT Tools)
install(FILES ${CMAKE_BINARY_DIR}/archive_texts/examples/derived-channel/README.md
  examples/derived-channel/CMakeLists.txt examples/derived-channel/derived_channel.cpp
  DESTINATION examples/derived-channel COMPONENT Development)

if(WIN32)
  foreach(target HighSpeedTimerModule Velkor hst_demo)
    if(target STREQUAL "HighSpeedTimerModule")
      set(destination ${CMAKE_INSTALL_BINDIR})
    else()
      set(destination demo)
    endif()
    install(FILES $<TARGET_PDB_FILE:${target}> DESTINATION ${destination} COMPONENT Symbols EXCLUDE_FROM_ALL)
  endforeach()
endif()

configure_package_config_file(cmake/HighSpeedTimerConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/HighSpeedTimerConfig.cmake.configured
  INSTALL_DESTINATION ${HST_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR HST_VELKOR_LINK_DIR)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/HighSpeedTimerConfig.cmake
  INPUT ${CMAKE_CURRENT_BINARY_DIR}/HighSpeedTimerConfig.cmake.configured)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/HighSpeedTimerConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
# A build for another pointer size gets only "version: 1.0.0 (32bit)" from find_package: say what
# the package is and how to build for it.
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND WIN32)
  file(APPEND ${CMAKE_CURRENT_BINARY_DIR}/HighSpeedTimerConfigVersion.cmake [=[
if(PACKAGE_VERSION_UNSUITABLE AND NOT CMAKE_SIZEOF_VOID_P STREQUAL "4")
  message(STATUS "HighSpeedTimer is a 32-bit Windows (x86) SDK, and this build is not 32-bit: configure "
                 "with its toolchain file, -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/i686-windows-msvc.cmake "
                 "(clang 19 and lld-link), or with MSVC for x86 (-A Win32)")
endif()
]=])
endif()
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/HighSpeedTimerConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/HighSpeedTimerConfigVersion.cmake
  DESTINATION ${HST_INSTALL_CMAKEDIR} COMPONENT Development)
