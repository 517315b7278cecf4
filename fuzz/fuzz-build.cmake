# Initial cache for the fuzz build (cmake -C fuzz/fuzz-build.cmake):
# the unit-only part of the tree built with clang, coverage-instrumented
# for libFuzzer and under AddressSanitizer and UndefinedBehaviorSanitizer.
#
# clang 16, not 14: libstdc++ 12's <expected> needs conditionally trivial
# special members (P0848), which clang implements from 16 on but still
# announces with the older __cpp_concepts value, so that value is raised
# by hand. clang 14 cannot compile std::expected<T, E> for a non-trivial T
# or E at all.
#
# DWARF 4, so that the llvm-symbolizer of the default LLVM (14) can read
# the stack traces of a crash.

set(CMAKE_C_COMPILER clang-16 CACHE STRING "")
set(CMAKE_CXX_COMPILER clang++-16 CACHE STRING "")
set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "")
set(CMAKE_C_FLAGS "-fsanitize=fuzzer-no-link -gdwarf-4" CACHE STRING "")
set(CMAKE_CXX_FLAGS "-fsanitize=fuzzer-no-link -gdwarf-4 -D__cpp_concepts=202002L -Wno-builtin-macro-redefined -Wno-macro-redefined" CACHE STRING "")
set(TOLVA_SANITIZE ON CACHE BOOL "")
set(TOLVA_UNIT_ONLY ON CACHE BOOL "")
set(TOLVA_FUZZ ON CACHE BOOL "")
