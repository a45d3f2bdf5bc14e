# Install layout: include/ (SDK headers), lib/ (import libraries), bin/ (the DLLs), and a CMake
# package so that find_package(HighSpeedTimer) finds it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(FILES
  timer/Zem_HighSpeedTimer.h plugin/HighSpeedTimerPlugin.h
  host/ChannelType.h host/DllInterface.h host/HostForward.h host/Kro_Channel.h host/VelkorApi.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set_target_properties(HighSpeedTimerModule PROPERTIES EXPORT_NAME Module)
install(TARGETS HighSpeedTimerModule Velkor hst_host_headers EXPORT HighSpeedTimerTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT HighSpeedTimerTargets NAMESPACE HighSpeedTimer::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/HighSpeedTimer)

configure_package_config_file(cmake/HighSpeedTimerConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/HighSpeedTimerConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/HighSpeedTimer)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/HighSpeedTimerConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/HighSpeedTimerConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/HighSpeedTimerConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/HighSpeedTimer)
