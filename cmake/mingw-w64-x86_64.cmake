# Cross-compiles for Windows x86-64 with Debian's MinGW-w64 (posix thread model, for std::thread).
# TRAVONE_WINDOWS_PREFIX names the folder holding the libraries we cross-build ourselves.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TRAVONE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TRAVONE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRAVONE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TRAVONE_MINGW_TRIPLE}-windres)

if(NOT TRAVONE_WINDOWS_PREFIX AND DEFINED ENV{TRAVONE_WINDOWS_PREFIX})
    set(TRAVONE_WINDOWS_PREFIX "$ENV{TRAVONE_WINDOWS_PREFIX}")
endif()
set(TRAVONE_WINDOWS_PREFIX "${TRAVONE_WINDOWS_PREFIX}" CACHE PATH "Prefix of the cross-built libraries")
# try_compile projects re-read this file: hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TRAVONE_WINDOWS_PREFIX)

# Libraries and headers only from the MinGW sysroot and our prefix; programs (juceaide, pkg-config)
# from the build machine; packages from both, because JUCE's CMake package lives in the host tree.
set(CMAKE_FIND_ROOT_PATH /usr/${TRAVONE_MINGW_TRIPLE} ${TRAVONE_WINDOWS_PREFIX})
set(CMAKE_PREFIX_PATH ${TRAVONE_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config must see only the cross-built .pc files, never the build machine's.
if(TRAVONE_WINDOWS_PREFIX)
    set(ENV{PKG_CONFIG_LIBDIR} "${TRAVONE_WINDOWS_PREFIX}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_PATH} "")
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# Static C and C++ runtimes: the binaries must import only Windows system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
