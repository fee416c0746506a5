# The real Windows builds. The library sources are the same as on the native
# build; here they meet mingw-w64's own Windows headers and import libraries.
#
#  - x86_64 (cmake/toolchain-mingw-x86_64.cmake, build-win64/): halcore.dll
#    with the export list of hal/exports/, logconfig.dll, the log4cxx-compatible
#    layer, the export check and the test programs of tests/win/, which run
#    under Wine.
#  - ARM64 (cmake/toolchain-aarch64-windows-zig.cmake, build-arm64/): the same
#    DLLs and test programs from the same source and library lists, linked
#    with zig's clang and lld against libc++; the export, import and
#    machine-type checks; the test programs under Debian's arm64 Wine with
#    qemu-user, where this machine can (cmake/zig/run.cmake).
#  - ARM64 without zig (cmake/toolchain-aarch64-windows-clang.cmake): every
#    library source compiled to an object, nothing linked (HAL_OBJECTS_ONLY).
include(${CMAKE_CURRENT_LIST_DIR}/exports.cmake)

# DLLs are named as on Windows: halcore.dll, logconfig.dll (no "lib").
set(CMAKE_SHARED_LIBRARY_PREFIX "")
# The DLLs and programs land side by side in bin/, where Windows (and Wine)
# look for the DLLs of a program.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
# The C and C++ run-time libraries (mingw-w64's libgcc, libstdc++ and
# winpthreads, or zig's libc++) are linked into each module, so a module needs
# only the system's DLLs.
if(NOT HAL_OBJECTS_ONLY AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_link_options(-static)
endif()
if(HAL_ZIG_LIB AND NOT HAL_OBJECTS_ONLY)
  include(${CMAKE_CURRENT_LIST_DIR}/zig/unwind.cmake)
endif()
# The programs of the x86_64 build run here under Wine; those of the ARM64
# build under an arm64 Wine, emulated, where this machine can.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(HAL_RUN_PROGRAMS ON)
  set(HAL_WINE_RUNNER ${CMAKE_SOURCE_DIR}/tests/win/run-wine.sh)
elseif(HAL_ZIG_LIB AND NOT HAL_OBJECTS_ONLY)
  include(${CMAKE_CURRENT_LIST_DIR}/zig/run.cmake)
else()
  set(HAL_RUN_PROGRAMS OFF)
endif()

set(HAL_EXPORTS_DIR ${CMAKE_SOURCE_DIR}/hal/exports)

file(GLOB halcore_src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/hal/*.cpp)
# A changed export list makes a new .def and new expectations.
file(GLOB halcore_export_lists CONFIGURE_DEPENDS ${HAL_EXPORTS_DIR}/*.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${halcore_export_lists})

# What a Windows program of this library's age is compiled with; mingw-w64's
# headers give Windows 10 (_WIN32_WINNT 0x0A00) by default.
set(HAL_WIN_DEFINES ${HAL_DEFINES})
set(HAL_WIN_WARNINGS ${HAL_WARNINGS})

# The layers of our own for what mingw-w64 lacks (compat/). The log4cxx layer
# is required: the logging facade is built on it.
if(NOT EXISTS ${CMAKE_SOURCE_DIR}/compat/log4cxx/CMakeLists.txt)
  message(FATAL_ERROR "compat/log4cxx is missing: the Windows build needs the "
                      "log4cxx-compatible layer (target log4cxx_compat)")
endif()
if(HAL_OBJECTS_ONLY)
  # Built below as objects; its own targets would need ARM64 libraries.
  add_subdirectory(${CMAKE_SOURCE_DIR}/compat/log4cxx ${CMAKE_BINARY_DIR}/compat/log4cxx
                   EXCLUDE_FROM_ALL)
else()
  add_subdirectory(${CMAKE_SOURCE_DIR}/compat/log4cxx ${CMAKE_BINARY_DIR}/compat/log4cxx)
endif()

# Other layers: a directory with a CMakeLists.txt brings its own target
# <dir>_compat (or <dir>), otherwise its include/ directory, or the directory
# itself, goes on the include path.
set(HAL_COMPAT_TARGETS)
set(HAL_COMPAT_INCLUDES)
file(GLOB compat_dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/compat/*)
foreach(dir IN LISTS compat_dirs)
  get_filename_component(name ${dir} NAME)
  if(NOT IS_DIRECTORY ${dir} OR name STREQUAL "log4cxx")
    continue()
  endif()
  if(EXISTS ${dir}/CMakeLists.txt)
    add_subdirectory(${dir} ${CMAKE_BINARY_DIR}/compat/${name} EXCLUDE_FROM_ALL)
    if(TARGET ${name}_compat)
      list(APPEND HAL_COMPAT_TARGETS ${name}_compat)
    elseif(TARGET ${name})
      list(APPEND HAL_COMPAT_TARGETS ${name})
    endif()
  elseif(EXISTS ${dir}/include)
    list(APPEND HAL_COMPAT_INCLUDES ${dir}/include)
  else()
    list(APPEND HAL_COMPAT_INCLUDES ${dir})
  endif()
endforeach()

# The library's sources as two unity sources, as on the native build.
set(HAL_UNITY UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 11)

# Applies the settings that every target of ours shares on Windows.
function(hal_windows_target target)
  target_compile_definitions(${target} PRIVATE ${HAL_WIN_DEFINES})
  target_compile_options(${target} PRIVATE ${HAL_WIN_WARNINGS})
  if(HAL_COMPAT_INCLUDES)
    target_include_directories(${target} PRIVATE ${HAL_COMPAT_INCLUDES})
  endif()
endfunction()

if(HAL_OBJECTS_ONLY)
  # ARM64: compile every library source, the host's logger holder and the
  # log4cxx-compatible layer.
  add_library(halcore_objects OBJECT ${halcore_src})
  set_target_properties(halcore_objects PROPERTIES ${HAL_UNITY})
  target_include_directories(halcore_objects PRIVATE ${CMAKE_SOURCE_DIR}/include
                                                     ${CMAKE_SOURCE_DIR}/logging/include)
  target_compile_definitions(halcore_objects PRIVATE HALCORE_BUILD)
  hal_windows_target(halcore_objects)

  add_library(logconfig_objects OBJECT ${CMAKE_SOURCE_DIR}/logging/propertyconfiguratorex.cpp)
  target_include_directories(logconfig_objects PRIVATE ${CMAKE_SOURCE_DIR}/logging/include)
  target_compile_definitions(logconfig_objects PRIVATE LOGCONFIG_BUILD)
  hal_windows_target(logconfig_objects)

  # The compat layers' own sources, compiled with their own settings.
  foreach(compat_target IN ITEMS log4cxx_compat ${HAL_COMPAT_TARGETS})
    get_target_property(type ${compat_target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      foreach(objects IN ITEMS halcore_objects logconfig_objects)
        target_link_libraries(${objects} PRIVATE ${compat_target})
      endforeach()
      continue()
    endif()
    get_target_property(srcs ${compat_target} SOURCES)
    get_target_property(dir ${compat_target} SOURCE_DIR)
    set(abs_srcs)
    foreach(src IN LISTS srcs)
      if(NOT IS_ABSOLUTE ${src})
        set(src ${dir}/${src})
      endif()
      list(APPEND abs_srcs ${src})
    endforeach()
    add_library(${compat_target}_objects OBJECT ${abs_srcs})
    foreach(property IN ITEMS INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
      set_property(TARGET ${compat_target}_objects
                   PROPERTY ${property} "$<TARGET_PROPERTY:${compat_target},${property}>")
    endforeach()
    foreach(objects IN ITEMS halcore_objects logconfig_objects)
      target_include_directories(
        ${objects} PRIVATE $<TARGET_PROPERTY:${compat_target},INTERFACE_INCLUDE_DIRECTORIES>)
      target_compile_definitions(
        ${objects} PRIVATE $<TARGET_PROPERTY:${compat_target},INTERFACE_COMPILE_DEFINITIONS>)
    endforeach()
  endforeach()
  return()
endif()

if(HAL_RUN_PROGRAMS)
  include(CTest)
  # Programs of this build run under Wine, in a prefix of the build tree (also
  # for tests that name a target as their command).
  set(HAL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR sh ${HAL_WINE_RUNNER} ${HAL_WINEPREFIX})
else()
  # Only the checks of the built files are tests here; no program runs.
  set(BUILD_TESTING OFF)
  enable_testing()
endif()

# The host's logger holder, as on the native build.
add_library(logconfig SHARED ${CMAKE_SOURCE_DIR}/logging/propertyconfiguratorex.cpp)
target_include_directories(logconfig PUBLIC ${CMAKE_SOURCE_DIR}/logging/include)
target_compile_definitions(logconfig PRIVATE LOGCONFIG_BUILD)
target_link_libraries(logconfig PUBLIC log4cxx_compat)
hal_windows_target(logconfig)

# The library. Its .def holds the C names of the export lists; the C++ names
# are exported by __declspec(dllexport) on their classes and functions.
set(HALCORE_DEF ${CMAKE_BINARY_DIR}/halcore.def)
hal_write_def(${HAL_EXPORTS_DIR} halcore ${HALCORE_DEF})

add_library(halcore SHARED ${halcore_src} ${HALCORE_DEF})
set_target_properties(halcore PROPERTIES ${HAL_UNITY})
target_include_directories(halcore PUBLIC ${CMAKE_SOURCE_DIR}/include)
target_compile_definitions(halcore PRIVATE HALCORE_BUILD)
hal_windows_target(halcore)
target_link_libraries(halcore PRIVATE logconfig log4cxx_compat ${HAL_COMPAT_TARGETS})
# The Windows libraries the modules call into. The WMI ids come from
# mingw-w64's libwbemuuid, or from compat/wbemuuid where a toolchain lacks it.
set(HAL_SYSTEM_LIBRARIES wlanapi ole32 oleaut32 uuid advapi32 setupapi cfgmgr32 powrprof
                         shlwapi user32 gdi32 version)
if(HAL_HAVE_WBEMUUID)
  list(APPEND HAL_SYSTEM_LIBRARIES wbemuuid)
endif()
target_link_libraries(halcore PRIVATE ${HAL_SYSTEM_LIBRARIES})
# Only what the export list and the dllexport declarations name leaves the DLL;
# no symbol stays unresolved. GNU ld needs telling; lld does both unasked,
# and zig refuses the linker options it does not know.
include(CheckLinkerFlag)
foreach(option IN ITEMS --exclude-all-symbols --no-undefined)
  string(MAKE_C_IDENTIFIER "HAL_LINKER_HAS${option}" accepted)
  check_linker_flag(CXX -Wl,${option} ${accepted})
  if(${accepted})
    target_link_options(halcore PRIVATE -Wl,${option})
  endif()
endforeach()

# GoogleTest, compiled from the sources that Debian's libgtest-dev ships.
set(HAL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
if(NOT EXISTS ${HAL_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "no GoogleTest sources in ${HAL_GTEST_SOURCE_DIR} (install libgtest-dev)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${HAL_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

add_subdirectory(${CMAKE_SOURCE_DIR}/tests/win ${CMAKE_BINARY_DIR}/tests/win)
# The machine capture and the answers of the round trip against it.
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/halcapture ${CMAKE_BINARY_DIR}/tools/halcapture)
add_subdirectory(${CMAKE_SOURCE_DIR}/tests/roundtrip ${CMAKE_BINARY_DIR}/tests/roundtrip)
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/checks/CMakeLists.txt)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/checks ${CMAKE_BINARY_DIR}/tests/checks)
endif()
