# Refuse an #include that points up or across the layers.
#   cmake -DQJ7_SOURCE=<folder holding one subfolder per layer>
#         [-DQJ7_ALSO=<folders every layer may use>] -P check_layers.cmake
# Every "#include "dir/..."" in <QJ7_SOURCE>/<layer>/ must name <layer>
# itself, a layer it may use (tools/layers.cmake) or one of QJ7_ALSO (the
# test support, for the tests' folders).  Any other include
# fails with the file, the line and the edge that is not allowed.
if(NOT DEFINED QJ7_SOURCE)
  message(FATAL_ERROR "check_layers: QJ7_SOURCE is not set")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

set(refused 0)
foreach(layer IN LISTS QJ7_LAYERS)
  file(GLOB files ${QJ7_SOURCE}/${layer}/*.h ${QJ7_SOURCE}/${layer}/*.cpp)
  set(allowed ${layer} ${qj7_below_${layer}} ${QJ7_ALSO})
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*$" "\\1" target "${line}")
      list(FIND allowed ${target} at)
      if(at EQUAL -1)
        file(RELATIVE_PATH shown ${QJ7_SOURCE} ${file})
        message(SEND_ERROR "${shown}: ${line}: ${layer} may not use ${target} (it may use: ${qj7_below_${layer}})")
        math(EXPR refused "${refused} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
if(refused GREATER 0)
  message(FATAL_ERROR "check_layers: ${refused} include(s) point up or across the layers")
endif()
