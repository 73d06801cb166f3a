# Writes the template of the widgets' texts (the library and the field plug-ins we ship).
# Expects XGETTEXT, SOURCE_DIR and OUTPUT. With MSGCMP and CATALOGUES (a list of .po files)
# also checks that every text of the template is translated in each catalogue.
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/src/widgets/*.cpp ${SOURCE_DIR}/src/widgets/*.h
    ${SOURCE_DIR}/plugins/*.cpp ${SOURCE_DIR}/plugins/*.h)
list(SORT sources)
execute_process(
    COMMAND ${XGETTEXT} --language=C++ --from-code=UTF-8 --sort-by-file --force-po --add-comments=i18n
        --keyword= --keyword=vi18nd:2 --keyword=vi18ndc:2c,3
        --package-name=Zelvo --msgid-bugs-address= --output=${OUTPUT} ${sources}
    WORKING_DIRECTORY ${SOURCE_DIR}
    RESULT_VARIABLE rc
    ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "xgettext failed: ${err}")
endif()

foreach(catalogue ${CATALOGUES})
    # Untranslated and fuzzy entries count as missing.
    execute_process(COMMAND ${MSGCMP} ${catalogue} ${OUTPUT}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${catalogue} lacks texts of the code (run the zelvo_update_catalogues target, then translate):\n${out}")
    endif()
    message(STATUS "${catalogue}: every text translated")
endforeach()
