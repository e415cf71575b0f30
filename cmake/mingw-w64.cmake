# Cross-builds the Windows (x86_64) program with Debian's MinGW-w64 and runs what CTest
# starts through Wine. KV_WIN_DEPS (a -D value or the environment) lists the install
# prefixes of the cross-built dependencies; scripts/build-windows.sh sets it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The -posix compilers: std::thread and std::mutex need the POSIX threading model.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT KV_WIN_DEPS AND DEFINED ENV{KV_WIN_DEPS})
  set(KV_WIN_DEPS "$ENV{KV_WIN_DEPS}")
endif()
string(REPLACE ":" ";" KV_WIN_DEPS "${KV_WIN_DEPS}")
# try_compile projects read this file again; they need the same prefixes.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KV_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${KV_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# add_test() and gtest_discover_tests() start the .exe files through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
