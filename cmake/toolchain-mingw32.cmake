# SPDX-License-Identifier: Zlib
# Cross build for 32-bit Windows with Debian's i686-w64-mingw32 compiler,
# posix thread model.
set(ZAV_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
