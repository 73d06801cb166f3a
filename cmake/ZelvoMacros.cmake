# The build tree's copy of the installed header layout is made afresh by every configure run, so
# a header that is no longer installed is not found there either.
file(REMOVE_RECURSE ${PROJECT_BINARY_DIR}/include/Zelvo)

# zelvo_add_library(<target> EXPORT_NAME <name> HEADER_DIR <dir below include/Zelvo or "">
#                   SOURCES ... PUBLIC_HEADERS ...)
# A shared library with an ALIAS Zelvo::<name>, a generated export header and install rules.
function(zelvo_add_library target)
    cmake_parse_arguments(ARG "" "EXPORT_NAME;HEADER_DIR;EXPORT_BASE" "SOURCES;PUBLIC_HEADERS" ${ARGN})
    add_library(${target} SHARED ${ARG_SOURCES})
    add_library(Zelvo::${ARG_EXPORT_NAME} ALIAS ${target})
    set_target_properties(${target} PROPERTIES
        EXPORT_NAME ${ARG_EXPORT_NAME}
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR}
        INSTALL_RPATH "$ORIGIN")
    generate_export_header(${target} BASE_NAME ${ARG_EXPORT_BASE})
    string(TOLOWER ${ARG_EXPORT_BASE} _export_file)
    # The build tree gets the installed layout too (links in <build>/include/Zelvo), so code
    # written against the package, <Zelvo/...> includes and all, builds in the tree as well.
    set(_layout ${PROJECT_BINARY_DIR}/include/Zelvo)
    if(ARG_HEADER_DIR)
        set(_layout ${_layout}/${ARG_HEADER_DIR})
    endif()
    file(MAKE_DIRECTORY ${_layout})
    foreach(_header ${ARG_PUBLIC_HEADERS} ${CMAKE_CURRENT_BINARY_DIR}/${_export_file}_export.h)
        get_filename_component(_header ${_header} ABSOLUTE)
        get_filename_component(_name ${_header} NAME)
        file(CREATE_LINK ${_header} ${_layout}/${_name} SYMBOLIC)
    endforeach()
    target_include_directories(${target}
        PUBLIC
            $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
            $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
            $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
            $<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}>
            $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    install(TARGETS ${target} EXPORT ZelvoTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(ARG_HEADER_DIR)
        set(_dest ${ZELVO_INSTALL_INCLUDEDIR}/${ARG_HEADER_DIR})
    else()
        set(_dest ${ZELVO_INSTALL_INCLUDEDIR})
    endif()
    install(FILES ${ARG_PUBLIC_HEADERS} ${CMAKE_CURRENT_BINARY_DIR}/${_export_file}_export.h DESTINATION ${_dest})
    # For the API documentation, which covers exactly what is installed.
    foreach(_header ${ARG_PUBLIC_HEADERS})
        get_filename_component(_header ${_header} ABSOLUTE)
        set_property(GLOBAL APPEND PROPERTY ZELVO_PUBLIC_HEADERS ${_header})
    endforeach()
endfunction()

# zelvo_add_plugin(<target> NAMESPACE <zelvo/datasource> SOURCES ... LIBS ... [NO_INSTALL])
# A Qt plug-in module put into <build>/lib/plugins/<namespace>, as installed. A NO_INSTALL one is
# for the tests and goes to <build>/lib/testplugins-found/<namespace>, which only the tests search.
function(zelvo_add_plugin target)
    cmake_parse_arguments(ARG "NO_INSTALL" "NAMESPACE" "SOURCES;LIBS" ${ARGN})
    add_library(${target} MODULE ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS})
    if(ARG_NO_INSTALL)
        set(_outdir ${ZELVO_TEST_PLUGINDIR}/${ARG_NAMESPACE})
    else()
        set(_outdir ${ZELVO_BUILD_PLUGINDIR}/${ARG_NAMESPACE})
    endif()
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        LIBRARY_OUTPUT_DIRECTORY ${_outdir})
    file(RELATIVE_PATH _to_libdir "/${ZELVO_INSTALL_PLUGINDIR}/${ARG_NAMESPACE}" "/${CMAKE_INSTALL_LIBDIR}")
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${_to_libdir}")
    if(NOT ARG_NO_INSTALL)
        install(TARGETS ${target} LIBRARY DESTINATION ${ZELVO_INSTALL_PLUGINDIR}/${ARG_NAMESPACE})
    endif()
endfunction()

# zelvo_add_test(<name> SOURCES ... LIBS ... [LABELS ...] [ENVIRONMENT ...] [NO_DBUS])
# One Qt Test executable. Each test gets a private session bus of its own, so tests that
# watch bus traffic never see another test's merges when ctest runs them in parallel.
# ZELVO_PLUGIN_PATH holds the lookup to the build's plug-ins: the suite passes the same
# whether or not Zelvo is installed, at its prefix or in Qt's own folders.
function(zelvo_add_test name)
    cmake_parse_arguments(ARG "NO_DBUS" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt5::Test ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin/autotests)
    if(ARG_NO_DBUS)
        add_test(NAME ${name} COMMAND ${name})
    else()
        add_test(NAME ${name} COMMAND dbus-run-session -- $<TARGET_FILE:${name}>)
    endif()
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_PLUGIN_PATH=${ZELVO_TEST_PLUGIN_PATH};ZELVO_PLUGIN_PATH=${ZELVO_TEST_PLUGIN_PATH};QML2_IMPORT_PATH=${ZELVO_BUILD_QMLDIR};ZELVO_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZELVO_BUILD_DIR=${PROJECT_BINARY_DIR};${ARG_ENVIRONMENT}")
    if(ARG_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
    if(ARG_TIMEOUT)
        set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    endif()
endfunction()

# zelvo_add_benchmark(<name> SOURCES ... LIBS ...): labelled "benchmark", out of the default run.
function(zelvo_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt5::Test ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin/benchmarks)
    add_test(NAME ${name} COMMAND dbus-run-session -- $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS benchmark
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_PLUGIN_PATH=${ZELVO_TEST_PLUGIN_PATH};ZELVO_PLUGIN_PATH=${ZELVO_TEST_PLUGIN_PATH}")
endfunction()
