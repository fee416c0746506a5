# The C++ unwinder of the ARM64 build, made from zig's own libunwind sources.
#
# zig 0.11.0 builds its libunwind with a visibility switch that this libunwind
# no longer reads (_LIBUNWIND_DISABLE_VISIBILITY_ANNOTATIONS instead of
# _LIBUNWIND_HIDE_SYMBOLS), so on Windows every unwinder function is
# dllexport, and each DLL that links it would export _Unwind_Resume, unw_step
# and the rest beside its own names. This copy is built with the symbols
# hidden, with zig's other settings, and linked into every module ahead of
# zig's own, so the linker takes its definitions and never zig's.
set(HAL_UNWIND_DIR ${HAL_ZIG_LIB}/libunwind)
set(hal_unwind_src)
foreach(src IN ITEMS libunwind.cpp Unwind-EHABI.cpp Unwind-seh.cpp UnwindLevel1.c
                     UnwindLevel1-gcc-ext.c Unwind-sjlj.c UnwindRegistersRestore.S
                     UnwindRegistersSave.S gcc_personality_v0.c)
  if(NOT EXISTS ${HAL_UNWIND_DIR}/src/${src})
    message(FATAL_ERROR "zig's libunwind has no src/${src} (${HAL_UNWIND_DIR})")
  endif()
  list(APPEND hal_unwind_src ${HAL_UNWIND_DIR}/src/${src})
endforeach()
enable_language(ASM)
set_source_files_properties(${HAL_UNWIND_DIR}/src/UnwindRegistersRestore.S
                            ${HAL_UNWIND_DIR}/src/UnwindRegistersSave.S PROPERTIES LANGUAGE ASM)

add_library(hal_unwind STATIC ${hal_unwind_src})
# Ahead of the compiler's own <unwind.h>, as zig does it.
target_include_directories(hal_unwind PRIVATE ${HAL_UNWIND_DIR}/include)
target_compile_definitions(hal_unwind PRIVATE _LIBUNWIND_HIDE_SYMBOLS _LIBUNWIND_IS_NATIVE_ONLY)
target_compile_options(
  hal_unwind
  PRIVATE -O2 -fno-exceptions -funwind-tables -fvisibility=hidden
          $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>
          # This is zig's code: its warnings are not ours to mend.
          -w)
set_target_properties(hal_unwind PROPERTIES CXX_STANDARD 17 C_STANDARD 17)

# Every module and program made from here on links it.
link_libraries(hal_unwind)
