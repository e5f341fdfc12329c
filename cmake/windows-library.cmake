# SPDX-License-Identifier: Zlib
# The C API as a DLL for 64-bit Windows, included by library/CMakeLists.txt:
# libzavostrel-MAJOR.dll (the major version in its name, as the SONAME has
# it elsewhere) with its import library libzavostrel.dll.a. It exports the
# functions the public header declares and nothing else, through a module
# definition file made from the header, and carries the C and C++ runtime
# inside (the build links -static), so it needs only the system's DLLs. It
# is built into bin/, with the programs that load it.

set(zav_header ${PROJECT_SOURCE_DIR}/include/zavostrel/zavostrel.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zav_header})
file(READ ${zav_header} zav_header_text)
string(REGEX MATCHALL "ZAVOSTREL_API[ \t\r\n][^;(]*zavostrel_[A-Za-z0-9_]+[ \t\r\n]*\\("
       zav_declarations "${zav_header_text}")
set(zav_exports)
foreach(declaration IN LISTS zav_declarations)
    string(REGEX MATCH "zavostrel_[A-Za-z0-9_]+[ \t\r\n]*\\($" name "${declaration}")
    string(REGEX REPLACE "[ \t\r\n]*\\($" "" name "${name}")
    list(APPEND zav_exports ${name})
endforeach()
list(LENGTH zav_exports zav_export_count)
if(zav_export_count LESS 10)
    message(FATAL_ERROR "${zav_header}: found only '${zav_exports}'; the pattern no longer fits")
endif()
list(JOIN zav_exports "\n    " zav_export_lines)
set(zav_def ${CMAKE_CURRENT_BINARY_DIR}/zavostrel.def)
file(CONFIGURE OUTPUT ${zav_def}
     CONTENT "LIBRARY libzavostrel-${PROJECT_VERSION_MAJOR}.dll\nEXPORTS\n    ${zav_export_lines}\n")

zav_c_api_library(zavostrel_shared SHARED $<TARGET_OBJECTS:zav_c_api_objects>)
target_sources(zavostrel_shared PRIVATE ${zav_def})
set_target_properties(zavostrel_shared PROPERTIES
    EXPORT_NAME zavostrel
    RUNTIME_OUTPUT_NAME zavostrel-${PROJECT_VERSION_MAJOR}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    LINK_DEPENDS ${zav_def})
add_library(zavostrel::zavostrel ALIAS zavostrel_shared)
zav_version_resource(zavostrel_shared libzavostrel-${PROJECT_VERSION_MAJOR}.dll
                     "zavostrel surround encoder library")
