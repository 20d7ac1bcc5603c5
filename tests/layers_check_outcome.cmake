# Run the include check on a fixture tree and hold it to its outcome.
#   cmake -DCHECK=<tools/check_layers.cmake> -DTREE=<fixture folder>
#         -DEXPECT=pass|fail [-DNAMED=<lines the failure must show, in order>]
#         [-DUNNAMED=<texts it must not show>] -P layers_check_outcome.cmake
# A failure must end the check with an error status and show each of NAMED
# at the end of a line, after a space, one after another; a pass must end
# with status 0 and show nothing.
foreach(required CHECK TREE EXPECT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "layers_check_outcome: ${required} is not set")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -DQJ7_SOURCE=${TREE} -P ${CHECK}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(shown "${out}${err}")
if(EXPECT STREQUAL "pass")
  if(NOT status EQUAL 0 OR NOT shown STREQUAL "")
    message(FATAL_ERROR "the check refused ${TREE} (status ${status}):\n${shown}")
  endif()
  return()
endif()
if(status EQUAL 0)
  message(FATAL_ERROR "the check passed ${TREE}:\n${shown}")
endif()
set(rest "${shown}")
foreach(line IN LISTS NAMED)
  string(FIND "${rest}" " ${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check's failure does not show the line '${line}' (in this order):\n${shown}")
  endif()
  string(LENGTH " ${line}\n" length)
  math(EXPR at "${at} + ${length}")
  string(SUBSTRING "${rest}" ${at} -1 rest)
endforeach()
foreach(text IN LISTS UNNAMED)
  string(FIND "${shown}" "${text}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the check's failure names '${text}':\n${shown}")
  endif()
endforeach()
