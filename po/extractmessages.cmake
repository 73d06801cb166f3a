# Writes the template of the widgets' texts. Expects XGETTEXT, SOURCE_DIR and OUTPUT.
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/widgets/*.cpp ${SOURCE_DIR}/src/widgets/*.h)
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
