# lintian on a Debian package, failing on any error or warning: lintian's
# own status counts only errors unless told otherwise, so both the status
# under --fail-on error,warning and the tags it prints are read.
# Its own temporary files go to the scratch folder given, which the caller
# removes (lintian leaves some behind).
#   packaging_lint(<package file> <scratch folder> <problems variable>)
function(packaging_lint deb scratch problems_var)
  find_program(lintian lintian)
  if(NOT lintian)
    set(${problems_var} "${${problems_var}}lintian is not installed (./build.sh test installs it)\n" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${scratch}
      ${lintian} --fail-on error,warning --tag-display-limit 0 ${deb}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  string(REGEX MATCHALL "(^|\n)[EW]: [^\n]*" tags "${output}")
  if(NOT status EQUAL 0 OR tags)
    set(${problems_var} "${${problems_var}}lintian reports errors or warnings on ${deb} (status ${status}):\n${output}${errors}\n"
      PARENT_SCOPE)
  endif()
endfunction()

# cpack's DEB generator on a build folder, under umask 022 as dpkg-buildpackage
# builds (the package's directories take the umask's mode), into the folder
# out; the one package made, or a problem.
#   packaging_cpack(<build folder> <out folder> <package variable> <problems variable>)
function(packaging_cpack build out deb_var problems_var)
  execute_process(COMMAND sh -c "umask 022 && exec \"$@\"" sh
      cpack -G DEB --config ${build}/CPackConfig.cmake -B ${out}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  file(GLOB packages ${out}/*.deb)
  list(LENGTH packages count)
  if(NOT status EQUAL 0 OR NOT count EQUAL 1)
    set(${problems_var} "${${problems_var}}cpack failed (${status}, ${count} packages):\n${output}\n" PARENT_SCOPE)
    set(${deb_var} "" PARENT_SCOPE)
  else()
    set(${deb_var} "${packages}" PARENT_SCOPE)
  endif()
endfunction()
