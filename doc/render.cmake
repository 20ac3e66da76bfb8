# SPDX-License-Identifier: LGPL-2.1-or-later
# Renders one scdoc page: cmake -DSCDOC=... -DINPUT=page.scd -DOUTPUT=page -P render.cmake
# scdoc puts empty paragraph macros next to section headings and at the end of indented blocks
# (.P up to scdoc 1.11.2, .PP from 1.11.3 on); they are dropped or moved here, so that the page
# lints clean.
if(NOT "${SOURCE_DATE_EPOCH}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} ${SOURCE_DATE_EPOCH})
endif()
execute_process(COMMAND ${SCDOC} INPUT_FILE ${INPUT} OUTPUT_VARIABLE page RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "scdoc failed on ${INPUT}")
endif()
string(REGEX REPLACE "\n(\\.PP?)\n\\.RE\n" "\n.RE\n\\1\n" page "${page}")
string(REGEX REPLACE "\n\\.PP?\n(\\.S[HS] )" "\n\\1" page "${page}")
string(REGEX REPLACE "(\n\\.S[HS] [^\n]*)\n\\.PP?\n" "\\1\n" page "${page}")
# A page with a table names the tbl preprocessor on its first line, so that man runs it.
if(page MATCHES "\n\\.TS\n")
  string(PREPEND page "'\\\" t\n")
endif()
file(WRITE ${OUTPUT} "${page}")
