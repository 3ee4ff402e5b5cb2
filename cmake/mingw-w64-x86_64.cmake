# Cross-build for 64-bit Windows with mingw-w64 (posix thread model: std::thread, std::jthread
# and std::mutex come from winpthreads). Everything links statically: the executables run
# under wine and on Windows without any DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_velno_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER /usr/bin/${_velno_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/${_velno_triplet}-g++-posix)
set(CMAKE_RC_COMPILER /usr/bin/${_velno_triplet}-windres)
# The compiled dependencies (scripts/windows-deps) are installed into VELNO_WINDOWS_DEPS.
set(VELNO_WINDOWS_DEPS "" CACHE PATH "Prefix of the Windows builds of the dependencies")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELNO_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${_velno_triplet} ${VELNO_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# A dynamically linked program finds no DLL under wine and exits 53 without a word.
set(CMAKE_CROSSCOMPILING_EMULATOR "/usr/bin/env;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;/usr/bin/wine")
