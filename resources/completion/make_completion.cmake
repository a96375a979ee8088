# Makes a shell completion from its template, the formats of --to filled in as the build's
# list-formats prints them (output_format.h). Usage:
#   cmake -DLIST_FORMATS=list-formats -DTEMPLATE=file.in -DOUTPUT=file -P make_completion.cmake
execute_process(COMMAND ${LIST_FORMATS} OUTPUT_VARIABLE PLAINTEX_FORMATS OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR PLAINTEX_FORMATS STREQUAL "")
  message(FATAL_ERROR "${LIST_FORMATS} named no formats (${status})")
endif()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
