# The manual page passes groff's man macros with every warning on:
# groff leaves its status at 0 for a warning, so any text on standard
# error fails the check.
#   cmake -DPAGE=<page> -P man_page_lint.cmake
execute_process(COMMAND groff -man -ww -z ${PAGE}
  RESULT_VARIABLE status ERROR_VARIABLE warnings OUTPUT_VARIABLE output)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "" OR NOT output STREQUAL "")
  message(FATAL_ERROR "groff -man -ww -z ${PAGE}: status ${status}\n${warnings}${output}")
endif()
message(STATUS "${PAGE}: no warning")
