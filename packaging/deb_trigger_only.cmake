# SPDX-License-Identifier: Zlib
#
# Run by CPack after it has made the Debian packages (CPACK_POST_BUILD_SCRIPTS):
# CPack writes postinst and postrm scripts that call ldconfig into every
# package with a shared library under /usr/lib, beside the ldconfig trigger
# the library's package declares (triggers), which is all Debian wants. The
# library's package is rebuilt here without those two scripts.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name ${package} NAME)
    if(NOT name MATCHES "^libzavostrel[0-9]+_.*\\.deb$")
        continue()
    endif()
    set(tree ${package}.tree)
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND dpkg-deb -R ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
    execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -b ${tree} ${package}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${tree})
endforeach()
