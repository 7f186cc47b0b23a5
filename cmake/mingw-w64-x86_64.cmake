# Cross build for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads variant, which
# std::thread and std::mutex need). The tests run through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MEROVAN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MEROVAN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MEROVAN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MEROVAN_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW sysroot only; programs (wine, python3) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${MEROVAN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything static, the C++ runtime and winpthread included: the programs run on a bare
# Windows with no DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(MEROVAN_WINE NAMES wine wine64)
if(MEROVAN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MEROVAN_WINE})
endif()
