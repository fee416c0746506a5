# Whether the ARM64 test programs run here: under Debian's arm64 Wine, inside
# the arm64 root that scripts/arm64-root.sh makes (the kernel hands aarch64
# programs to qemu-user), through tests/win/run-wine-arm64.sh. That needs the
# root made, root rights and the aarch64 binfmt handler.
#   -DHAL_ARM64_WINE=AUTO  (default) run them when all of that is there
#   -DHAL_ARM64_WINE=ON    run them; fail the configure when they cannot run
#   -DHAL_ARM64_WINE=OFF   link and check them only
# Sets HAL_RUN_PROGRAMS and HAL_WINE_RUNNER.
set(HAL_ARM64_WINE AUTO CACHE STRING "run the ARM64 test programs under arm64 Wine: AUTO, ON or OFF")
set_property(CACHE HAL_ARM64_WINE PROPERTY STRINGS AUTO ON OFF)

set(HAL_RUN_PROGRAMS OFF)
if(NOT HAL_ARM64_WINE STREQUAL "OFF")
  execute_process(COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/arm64-root.sh --why
                  OUTPUT_VARIABLE hal_arm64_why OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(hal_arm64_why STREQUAL "")
    set(HAL_RUN_PROGRAMS ON)
    set(HAL_WINE_RUNNER ${CMAKE_SOURCE_DIR}/tests/win/run-wine-arm64.sh)
  elseif(HAL_ARM64_WINE STREQUAL "ON")
    message(FATAL_ERROR "the ARM64 programs cannot run here: ${hal_arm64_why}")
  else()
    message(STATUS "ARM64 test programs are linked, not run: ${hal_arm64_why}")
  endif()
endif()
