# SPDX-License-Identifier: Zlib
#
# Read by CPack before it makes each package (CPACK_PROJECT_CONFIG_FILE). A
# Debian package's dependencies come from dpkg-shlibdeps; without it CPack
# only warns and writes packages that depend on nothing, so that zavenc
# installs without libsndfile and cannot start. Stop instead.
if(CPACK_GENERATOR STREQUAL "DEB")
    # the program CPack itself runs (CPackDeb.cmake looks for it by this name)
    find_program(SHLIBDEPS_EXECUTABLE dpkg-shlibdeps)
    if(NOT SHLIBDEPS_EXECUTABLE)
        message(FATAL_ERROR
            "dpkg-shlibdeps cannot be found (Debian package dpkg-dev): the packages' "
            "dependencies cannot be worked out, so no package is made")
    endif()
endif()
