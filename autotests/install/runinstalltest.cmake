# Installs the build into a fresh prefix, then configures, builds and runs the outside project.
# Expects BUILD_DIR, SOURCE_DIR and WORK_DIR.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
    endif()
    message("${out}")
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(header Zelvo/backends/abstractcontact.h Zelvo/backends/basepersonsdatasource.h Zelvo/personpluginmanager.h
               Zelvo/platform/vpluginfactory.h Zelvo/zelvo_export.h lib/cmake/Zelvo/ZelvoConfig.cmake
               Zelvo/platform/vlocalizedstring.h Zelvo/widgets/zelvowidgets_export.h share/locale/de/LC_MESSAGES/zelvo5.mo
               Zelvo/zelvo_version.h lib/pkgconfig/zelvo.pc lib/pkgconfig/zelvobackend.pc lib/pkgconfig/zelvoplatform.pc
               lib/pkgconfig/zelvowidgets.pc)
    if(header MATCHES "^(lib|share)/")
        set(path ${prefix}/${header})
    else()
        set(path ${prefix}/include/${header})
    endif()
    if(NOT EXISTS ${path})
        message(FATAL_ERROR "not installed: ${path}")
    endif()
endforeach()
file(GLOB_RECURSE private_headers ${prefix}/include/*_p.h)
if(private_headers)
    message(FATAL_ERROR "private headers installed: ${private_headers}")
endif()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/autotests/install/outside -B ${WORK_DIR}/outside
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/outside --parallel 4)
run(${CMAKE_COMMAND} -E env LANGUAGE=de LC_ALL=C.UTF-8 ${WORK_DIR}/outside/outside)

# The library user's example, built against the installed package with CMake, and again with
# nothing but pkg-config; both list the sample address book through the installed vCard source.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/listpersons -B ${WORK_DIR}/listpersons
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/listpersons)
find_program(PKG_CONFIG pkg-config REQUIRED)
find_program(CXX NAMES c++ g++ REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs zelvo RESULT_VARIABLE rc OUTPUT_VARIABLE flags ERROR_VARIABLE flags
    OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config zelvo: ${flags}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CXX} -std=c++17 -fPIC ${SOURCE_DIR}/examples/listpersons/main.cpp ${flags} -Wl,-rpath,${prefix}/lib -o ${WORK_DIR}/listpersons-pc)
# A copy: the vCard source writes UIDs into the phone backup's cards, which have none.
file(REMOVE_RECURSE ${WORK_DIR}/books)
file(COPY ${SOURCE_DIR}/examples/sample-contacts/personal DESTINATION ${WORK_DIR}/books)
foreach(program ${WORK_DIR}/listpersons/listpersons ${WORK_DIR}/listpersons-pc)
    file(REMOVE_RECURSE ${WORK_DIR}/data)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=QT_PLUGIN_PATH --unset=ZELVO_PLUGIN_PATH XDG_DATA_HOME=${WORK_DIR}/data
        ZELVO_VCARD_DIRS=${WORK_DIR}/books/personal ${program}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE errors)
    if(NOT rc EQUAL 0 OR NOT out MATCHES "\nGreta Berg  vcard:[^\n]*\n    Greta Berg  vcard:")
        message(FATAL_ERROR "${program} (${rc}):\n${out}\n${errors}")
    endif()
endforeach()

# The installed programs find the installed sources by themselves, with no variable that names
# a plug-in folder, also after the whole tree was moved elsewhere.
file(MAKE_DIRECTORY ${WORK_DIR}/no-cards ${WORK_DIR}/data)
function(run_installed_duplicates root)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=QT_PLUGIN_PATH --unset=ZELVO_PLUGIN_PATH
            ZELVO_VCARD_DIRS=${WORK_DIR}/no-cards XDG_DATA_HOME=${WORK_DIR}/data ${root}/bin/duplicates
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
    if(NOT rc EQUAL 0 OR NOT out STREQUAL "Results: 0\n")
        message(FATAL_ERROR "installed duplicates in ${root} found no source (${rc}): ${out}\n${err}")
    endif()
    message("installed duplicates in ${root}: ${out}")
endfunction()
run_installed_duplicates(${prefix})
file(RENAME ${prefix} ${WORK_DIR}/moved)
run_installed_duplicates(${WORK_DIR}/moved)
