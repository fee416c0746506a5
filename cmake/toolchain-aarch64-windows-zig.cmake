# Windows on ARM64, linked: zig 0.11.0's clang and lld for aarch64-windows-gnu,
# with the mingw-w64 run time and libc++ that zig builds for the target and
# links statically, so the DLLs and programs need only the system's DLLs.
# scripts/fetch-zig.sh fetches zig; this file finds it there (or takes
# -DHAL_ZIG=<path to zig>):
#   cmake -S . -B build-arm64 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-windows-zig.cmake
# The compilers are small scripts in <build>/toolchain/ that run
# `zig cc|c++ -target aarch64-windows-gnu`; the programs cannot run here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)

set(HAL_ZIG_VERSION 0.11.0)
set(HAL_ZIG_TARGET aarch64-windows-gnu)

# The compiler checks of CMake run this file again in a project of their own;
# they get the scripts made for the build tree.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HAL_ZIG HAL_ZIG_TOOLS)

if(NOT HAL_ZIG_TOOLS)
  if(NOT HAL_ZIG)
    execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/../scripts/fetch-zig.sh --path
                    OUTPUT_VARIABLE HAL_ZIG OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "zig ${HAL_ZIG_VERSION} is not fetched: run scripts/fetch-zig.sh "
                          "or pass -DHAL_ZIG=<path to zig>")
    endif()
  endif()
  execute_process(COMMAND ${HAL_ZIG} version OUTPUT_VARIABLE version
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT version STREQUAL HAL_ZIG_VERSION)
    message(FATAL_ERROR "${HAL_ZIG} is not zig ${HAL_ZIG_VERSION} ('${version}')")
  endif()
  set(HAL_ZIG ${HAL_ZIG} CACHE FILEPATH "zig ${HAL_ZIG_VERSION}" FORCE)

  get_filename_component(zig_dir ${HAL_ZIG} DIRECTORY)
  get_filename_component(HAL_ZIG_GLOBAL_CACHE ${zig_dir}/../zig-cache ABSOLUTE)
  set(HAL_ZIG_LOCAL_CACHE ${CMAKE_BINARY_DIR}/zig-cache)
  set(HAL_ZIG_TOOLS ${CMAKE_BINARY_DIR}/toolchain)
  foreach(tool IN ITEMS "cc;C compiler;cc -target ${HAL_ZIG_TARGET}"
                        "c++;C++ compiler;c++ -target ${HAL_ZIG_TARGET}" "ar;archiver;ar"
                        "ranlib;archive indexer;ranlib")
    list(GET tool 0 name)
    list(GET tool 1 HAL_ZIG_TOOL_ROLE)
    list(GET tool 2 HAL_ZIG_COMMAND)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/zig/wrapper.sh.in ${HAL_ZIG_TOOLS}/${name} @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
endif()

set(CMAKE_C_COMPILER ${HAL_ZIG_TOOLS}/cc)
set(CMAKE_CXX_COMPILER ${HAL_ZIG_TOOLS}/c++)
set(CMAKE_AR ${HAL_ZIG_TOOLS}/ar CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${HAL_ZIG_TOOLS}/ranlib CACHE FILEPATH "archive indexer")
find_program(CMAKE_RC_COMPILER NAMES llvm-rc)

# zig's own sources of the target's run-time libraries (libunwind, libc++).
get_filename_component(HAL_ZIG_LIB ${HAL_ZIG} DIRECTORY)
set(HAL_ZIG_LIB ${HAL_ZIG_LIB}/lib)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
