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
               Zelvo/platform/vlocalizedstring.h Zelvo/widgets/zelvowidgets_export.h share/locale/de/LC_MESSAGES/zelvo5.mo)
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
