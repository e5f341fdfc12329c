# SPDX-License-Identifier: Zlib
# The settings both MinGW toolchain files share: Debian's mingw-w64 compiler
# for ZAV_MINGW_TRIPLET, posix thread model, its own root for libraries and
# headers. ZAV_WIN_DEPS, when set, names a second root: the libraries that
# scripts/win-deps builds.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${ZAV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZAV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZAV_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${ZAV_MINGW_TRIPLET}-ar)
set(CMAKE_RANLIB ${ZAV_MINGW_TRIPLET}-ranlib)

set(CMAKE_FIND_ROOT_PATH /usr/${ZAV_MINGW_TRIPLET})
if(ZAV_WIN_DEPS)
    list(APPEND CMAKE_FIND_ROOT_PATH ${ZAV_WIN_DEPS})
    # pkg-config finds the cross-built libraries and nothing of the host's.
    set(ENV{PKG_CONFIG_LIBDIR} ${ZAV_WIN_DEPS}/lib/pkgconfig)
    set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
