# Cross-building typestik.exe for 64-bit Windows on Debian with mingw-w64.
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The POSIX-thread variant of the compiler, so that std::thread and std::mutex work; everything
# linked statically, so that the executable needs no DLL beside the system's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(typestik_mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${typestik_mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${typestik_mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${typestik_mingw_prefix}-windres)
set(CMAKE_AR ${typestik_mingw_prefix}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${typestik_mingw_prefix}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${typestik_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread inside the executable. No link time in its header either, so
# that two builds of the same sources are the same bytes (Windows does not read that field).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")

# Test executables run under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
