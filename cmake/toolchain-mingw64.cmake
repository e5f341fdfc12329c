# SPDX-License-Identifier: Zlib
# Cross build for 64-bit Windows with Debian's x86_64-w64-mingw32 compiler,
# posix thread model.
set(ZAV_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
