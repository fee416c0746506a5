# Install layout of the native build: the GNU directories under the prefix.
# Installed programs and libraries find the libraries of this project through
# their run path, relative to where they lie, so an installed tree runs from
# any prefix (and after `cmake --install --prefix`) without LD_LIBRARY_PATH.
include(GNUInstallDirs)

# The stand-in Windows headers that the public headers include (<windows.h>
# and the headers it brings), apart from the system's include directory.
set(HAL_PLATFORM_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/halcore/platform)
# logconfig's header, <log4cxx/propertyconfiguratorex.h>, beside them: never in
# the include/log4cxx/ of a real log4cxx installed under the same prefix.
set(HAL_LOGCONFIG_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/halcore)
set(HAL_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/halcore)
# The example machines and their SMBIOS tables, side by side as in the source
# tree (the examples name their tables by relative path).
set(HAL_DATADIR ${CMAKE_INSTALL_DATADIR}/halcore)

file(RELATIVE_PATH HAL_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
# Where an installed halctl finds the example machines (`--machine NAME`).
file(RELATIVE_PATH HAL_BIN_TO_EXAMPLES ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_DATADIR}/halcore/examples)

# A shared library of the CMake package: versioned, installed into the
# library directory, finding its fellow libraries beside itself.
function(hal_installed_library target)
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION}
                                             SOVERSION ${PROJECT_VERSION_MAJOR}
                                             INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target} EXPORT halcoreTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()

# A program: installed into the binary directory, finding the libraries in the
# library directory.
function(hal_installed_program target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${HAL_BIN_TO_LIB}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
