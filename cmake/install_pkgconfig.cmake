# Runs at install time (see package.cmake): writes the pkg-config files for
# CMAKE_INSTALL_PREFIX and installs them into <libdir>/pkgconfig.
#
# Input: HAL_PC_TEMPLATES, HAL_PC_OUT (where the written files go first),
# HAL_PC_VERSION, HAL_PC_LIBDIR, HAL_PC_INCLUDEDIR, HAL_PC_PLATFORM_INCLUDEDIR,
# HAL_PC_LOGCONFIG_INCLUDEDIR (each relative to the prefix or absolute),
# HAL_PC_DEFINES, HAL_PC_SYSTEM_LIBDIRS (the linker's own directories) and
# HAL_PC_RPATH_OPTION (the compiler's run-path option, empty for none).
#
# The prefix is written relative to the file's own directory, ${pcfiledir}
# (which pkg-config sets to where it found the file), so the files stay right
# when the whole prefix moves; directories given as absolute paths stay as
# they are.

# An install directory as a pkg-config value: relative ones under ${prefix}.
function(hal_pc_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

if(IS_ABSOLUTE "${HAL_PC_LIBDIR}")
  set(pc_dir "${HAL_PC_LIBDIR}/pkgconfig")
else()
  set(pc_dir "${CMAKE_INSTALL_PREFIX}/${HAL_PC_LIBDIR}/pkgconfig")
endif()
file(RELATIVE_PATH pc_to_prefix "${pc_dir}" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
set(prefix "\${pcfiledir}/${pc_to_prefix}")
hal_pc_dir(libdir "${HAL_PC_LIBDIR}")
hal_pc_dir(includedir "${HAL_PC_INCLUDEDIR}")
hal_pc_dir(platform_includedir "${HAL_PC_PLATFORM_INCLUDEDIR}")
hal_pc_dir(logconfig_includedir "${HAL_PC_LOGCONFIG_INCLUDEDIR}")

set(defines "")
foreach(define IN LISTS HAL_PC_DEFINES)
  string(APPEND defines " -D${define}")
endforeach()

# Programs linked from outside the linker's own directories get a run path to
# the library directory, as the programs built by the CMake package do.
set(full_libdir "${HAL_PC_LIBDIR}")
if(NOT IS_ABSOLUTE "${full_libdir}")
  set(full_libdir "${CMAKE_INSTALL_PREFIX}/${full_libdir}")
endif()
get_filename_component(full_libdir "${full_libdir}" ABSOLUTE)
set(rpath "")
if(HAL_PC_RPATH_OPTION)
  set(rpath " ${HAL_PC_RPATH_OPTION}\${libdir}")
endif()
foreach(system_dir IN LISTS HAL_PC_SYSTEM_LIBDIRS)
  get_filename_component(system_dir "${system_dir}" ABSOLUTE)
  if(full_libdir STREQUAL system_dir)
    set(rpath "")
  endif()
endforeach()

foreach(template IN LISTS HAL_PC_TEMPLATES)
  get_filename_component(name "${template}" NAME_WLE)
  configure_file("${template}" "${HAL_PC_OUT}/${name}" @ONLY)
  file(INSTALL DESTINATION "${pc_dir}" TYPE FILE FILES "${HAL_PC_OUT}/${name}")
endforeach()
