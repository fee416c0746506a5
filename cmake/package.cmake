# The CMake package and the pkg-config files of the native build.
#
#   find_package(halcore 0.1 REQUIRED)
#   target_link_libraries(app PRIVATE halcore::halcore halcore::logconfig)
#
#   cc app.c $(pkg-config --cflags --libs halcore)
#
# Targets: halcore::halcore (the library; brings halcore::winsim), halcore::logconfig
# (the host's logger holder; brings log4cxx) and halcore::winsim (the stand-in
# Windows platform that the library runs on here, with its Windows headers).
include(CMakePackageConfigHelpers)

# The stand-in platform: its library and the Windows headers of the public
# interface. Its C++ test API (sim/) stays in the source tree.
hal_installed_library(winsim)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/platform/include/ DESTINATION ${HAL_PLATFORM_INCLUDEDIR}
        PATTERN sim EXCLUDE)

# The example machines and the SMBIOS tables they name, under share/halcore/:
# `halctl --machine NAME` finds an example there by its name.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/platform/profiles/examples ${CMAKE_SOURCE_DIR}/platform/profiles/tables
        DESTINATION ${HAL_DATADIR})

install(EXPORT halcoreTargets NAMESPACE halcore:: DESTINATION ${HAL_PACKAGE_DIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/halcoreConfig.cmake.in ${CMAKE_BINARY_DIR}/cmake/halcoreConfig.cmake
  INSTALL_DESTINATION ${HAL_PACKAGE_DIR})
# Until 1.0 a minor version may change the interface.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/halcoreConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/halcoreConfig.cmake
              ${CMAKE_BINARY_DIR}/cmake/halcoreConfigVersion.cmake
        DESTINATION ${HAL_PACKAGE_DIR})

# A host linked with pkg-config's flags gets a run path to the libraries in
# the form gcc and clang take it.
if(CMAKE_C_COMPILER_ID MATCHES "GNU|Clang")
  set(HAL_PC_RPATH_OPTION "-Wl,-rpath,")
else()
  set(HAL_PC_RPATH_OPTION "")
endif()
# The pkg-config files are written when they are installed, for the prefix
# they are installed under (`cmake --install --prefix` included); they name it
# relative to their own place (${pcfiledir}), so a prefix moved elsewhere as a
# whole still works.
install(CODE "
  set(HAL_PC_TEMPLATES \"${CMAKE_CURRENT_LIST_DIR}/halcore.pc.in;${CMAKE_CURRENT_LIST_DIR}/halcore-logconfig.pc.in\")
  set(HAL_PC_OUT \"${CMAKE_BINARY_DIR}/pkgconfig\")
  set(HAL_PC_VERSION \"${PROJECT_VERSION}\")
  set(HAL_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(HAL_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(HAL_PC_PLATFORM_INCLUDEDIR \"${HAL_PLATFORM_INCLUDEDIR}\")
  set(HAL_PC_LOGCONFIG_INCLUDEDIR \"${HAL_LOGCONFIG_INCLUDEDIR}\")
  set(HAL_PC_DEFINES \"${HAL_DEFINES}\")
  set(HAL_PC_SYSTEM_LIBDIRS \"${CMAKE_C_IMPLICIT_LINK_DIRECTORIES}\")
  set(HAL_PC_RPATH_OPTION \"${HAL_PC_RPATH_OPTION}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/install_pkgconfig.cmake\")
")
