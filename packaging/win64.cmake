# SPDX-License-Identifier: Zlib
# The 64-bit Windows zip, included by packaging/CMakeLists.txt in the win64
# build: zavostrel-VERSION-win64.zip, made by cpack. Besides what the build
# installs (the library's DLL in bin, its import and static libraries, the
# header, the pkg-config file and the CMake package, the LV2 bundle in
# lv2/zavostrel.lv2, the VST3 bundle in vst3/zavostrel.vst3 when the build
# makes it, and the tools in bin when they are built), it holds:
#   bin/       the DLLs of scripts/win-deps that the tools load (libsndfile,
#              libsoxr, mpg123, lame: LGPL, so users can replace them)
#   module/    the 32-bit module, zavhost.exe and zav32.dll of the win32 build
#              of the same tree (ZAV_WIN32_PLUGIN_DIR)
#   examples/  the examples' sources with their CMakeLists.txt
#   licenses/  the copyright file of every third-party library a binary of
#              the zip carries or loads, and the licence texts they refer to
#   README.txt, LICENSE.txt
# Every binary goes in stripped of its debugging information.

set(release ${CMAKE_BINARY_DIR}/release)

# Reproducible: the binaries carry no link time (-Wl,--no-insert-timestamp);
# objcopy and strip, which stamp a PE file they write with the time
# SOURCE_DATE_EPOCH gives (else the current one), and the zip's entries get
# one fixed time: the environment's SOURCE_DATE_EPOCH when it is set where
# cmake runs, else the last commit's time, else 1980-01-01.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ZAV_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
    execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE ZAV_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET RESULT_VARIABLE zav_git_failed)
    if(zav_git_failed OR NOT ZAV_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
        set(ZAV_SOURCE_DATE_EPOCH 315532800)
    endif()
endif()
configure_file(win64_cpack.cmake.in ${CMAKE_BINARY_DIR}/win64_cpack.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/win64_cpack.cmake)

set(zav_zip_tools)
foreach(tool zavenc zavdec zavprobe)
    if(TARGET ${tool})
        list(APPEND zav_zip_tools ${tool})
    else()
        message(STATUS "The win64 zip is made without ${tool}.exe, which this build does not make")
    endif()
endforeach()

# The dependency DLLs, stripped, for the tools that load them. libsndfile's
# DLL carries libogg, libvorbis, flac and opus inside; FFTW is linked into
# zavprobe.exe statically.
set(zav_zip_strip)
set(zav_zip_copyrights mingw-w64 mingw-w64-x86-64-dev)
if(zav_zip_tools)
    if(NOT ZAV_WIN_DEPS)
        message(FATAL_ERROR "The tools link the libraries of scripts/win-deps: set ZAV_WIN_DEPS")
    endif()
    foreach(dll libsndfile-1 libsoxr libmpg123-0 libmp3lame-0)
        list(APPEND zav_zip_strip ${ZAV_WIN_DEPS}/bin/${dll}.dll bin/${dll}.dll --strip-debug)
    endforeach()
    list(APPEND zav_zip_copyrights libsndfile libsndfile1-dev libogg libogg-dev libvorbis
         libvorbis-dev flac libflac-dev opus libopus-dev libsoxr libsoxr-dev mpg123 libmpg123-dev
         lame libmp3lame-dev)
endif()
if(zavprobe IN_LIST zav_zip_tools)
    list(APPEND zav_zip_copyrights fftw3 libfftw3-dev)
endif()

# The module from the win32 build, as its own zip ships it: debug sections
# off the module, the host and its library stripped.
set(zav_zip_module OFF)
if(EXISTS ${ZAV_WIN32_PLUGIN_DIR}/zavostrel.flt AND EXISTS ${ZAV_WIN32_PLUGIN_DIR}/zavhost.exe
   AND EXISTS ${ZAV_WIN32_PLUGIN_DIR}/zav32.dll)
    set(zav_zip_module ON)
    list(APPEND zav_zip_strip ${ZAV_WIN32_PLUGIN_DIR}/zavostrel.flt module/zavostrel.flt
         --strip-debug ${ZAV_WIN32_PLUGIN_DIR}/zavhost.exe module/zavhost.exe --strip-all
         ${ZAV_WIN32_PLUGIN_DIR}/zav32.dll module/zav32.dll --strip-all)
else()
    message(STATUS "The win64 zip is made without module/: no zavostrel.flt, zavhost.exe and "
                   "zav32.dll in ZAV_WIN32_PLUGIN_DIR (${ZAV_WIN32_PLUGIN_DIR}); build win32 first")
endif()

set(zav_zip_stripped)
file(MAKE_DIRECTORY ${release}/bin ${release}/module)
while(zav_zip_strip)
    list(POP_FRONT zav_zip_strip from to how)
    add_custom_command(OUTPUT ${release}/${to}
        COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${ZAV_SOURCE_DATE_EPOCH}
                ${CMAKE_OBJCOPY} ${how} ${from} ${release}/${to}
        DEPENDS ${from} VERBATIM)
    list(APPEND zav_zip_stripped ${release}/${to})
    get_filename_component(folder ${to} DIRECTORY)
    install(PROGRAMS ${release}/${to} DESTINATION ${folder})
endwhile()
add_custom_target(release_files ALL DEPENDS ${zav_zip_stripped})

# Text files as Windows editors show them (CRLF line ends).
function(zav_zip_text from to)
    file(READ ${from} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${release}/${to} "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${from})
endfunction()

# Each library's Debian copyright file (of its -dev package on this machine,
# the one scripts/win-deps takes the version from), and every licence text
# from /usr/share/common-licenses that one of them refers to.
file(REMOVE_RECURSE ${release}/licenses)
set(zav_common_licenses)
while(zav_zip_copyrights)
    list(POP_FRONT zav_zip_copyrights name package)
    set(copyright /usr/share/doc/${package}/copyright)
    if(NOT EXISTS ${copyright})
        message(FATAL_ERROR "${copyright} is missing: install ${package} (scripts/setup does)")
    endif()
    zav_zip_text(${copyright} licenses/${name}.txt)
    file(READ ${copyright} text)
    string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+]" refs "${text}")
    foreach(ref IN LISTS refs)
        get_filename_component(licence ${ref} NAME)
        if(NOT licence IN_LIST zav_common_licenses)
            list(APPEND zav_common_licenses ${licence})
            zav_zip_text(/usr/share/common-licenses/${licence} licenses/${licence}.txt)
        endif()
    endforeach()
endwhile()

# The VST3 module carries two sources of the VST3 interfaces compiled in:
# their licence (MIT) as they ship it.
if(TARGET zavostrel_vst3)
    zav_zip_text(${ZAV_VST3_SDK}/pluginterfaces/LICENSE.txt licenses/vst3-pluginterfaces.txt)
endif()

configure_file(README-win64.txt ${release}/README.txt @ONLY NEWLINE_STYLE CRLF)
zav_zip_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt)
install(FILES ${release}/README.txt ${release}/LICENSE.txt DESTINATION .)
install(DIRECTORY ${release}/licenses DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/examples/mixer.c ${PROJECT_SOURCE_DIR}/examples/encode_raw.cpp
              ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
        DESTINATION examples)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME zavostrel-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)

# The zip as a user unpacks it, in a Wine prefix of its own: its files, the
# DLLs each program imports, zavenc.exe against the native zavenc, zavprobe
# and the module, the examples built against the zip alone, the LV2 and VST3
# bundles loaded by the plug-in tests.
if(ZAV_TESTS)
    find_program(ZAV_OBJDUMP NAMES ${ZAV_MINGW_TRIPLET}-objdump REQUIRED)
    find_program(ZAV_PYTHON NAMES python3 REQUIRED)
    set(zav_zip_test_options)
    foreach(tool IN LISTS zav_zip_tools)
        list(APPEND zav_zip_test_options --tool ${tool})
    endforeach()
    if(zav_zip_module)
        list(APPEND zav_zip_test_options --module)
    endif()
    if(TARGET test_vst3)
        list(APPEND zav_zip_test_options --vst3-test $<TARGET_FILE:test_vst3>)
    endif()
    add_test(NAME win64_zip
        COMMAND ${ZAV_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/check_win64_zip.py
            --cpack ${CMAKE_CPACK_COMMAND} --build ${CMAKE_BINARY_DIR}
            --source ${PROJECT_SOURCE_DIR}
            --objdump ${ZAV_OBJDUMP} --version ${PROJECT_VERSION} --vectors ${ZAV_VECTOR_DIR}
            --source-date-epoch ${ZAV_SOURCE_DATE_EPOCH}
            --wine-run ${PROJECT_SOURCE_DIR}/cmake/wine-run --cmake ${CMAKE_COMMAND}
            --cc ${CMAKE_C_COMPILER} --cxx ${CMAKE_CXX_COMPILER}
            --native-zavenc ${ZAV_NATIVE_ZAVENC} --lv2-test $<TARGET_FILE:test_lv2>
            ${zav_zip_test_options})
    set_tests_properties(win64_zip PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
endif()
