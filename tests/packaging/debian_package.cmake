# CPack builds the Debian package from the build folder, and lintian finds
# no error and no warning in it.  dpkg-deb --info shows its run-time
# dependencies (the C and C++ libraries and ncursesw, as dpkg-shlibdeps
# finds them), the spooler's client recommended for printing, the
# maintainer of the build's setting and the version of the changelog's
# latest entry; the package holds the program, the compressed manual page,
# the copyright file and the changelog (and the bash completion script
# when the tree has one).
#   cmake -DBUILD=<build folder> -DSOURCE=<source tree> -DMAINTAINER=<setting>
#         -P debian_package.cmake
include(${CMAKE_CURRENT_LIST_DIR}/scratch.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/package_lint.cmake)
packaging_scratch(out qj7memo-package)
set(problems "")
packaging_cpack(${BUILD} ${out} package problems)
if(package)
  execute_process(COMMAND dpkg-deb --info ${package} OUTPUT_VARIABLE info RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(APPEND problems "dpkg-deb --info failed\n")
  endif()
  string(REGEX MATCH "\n Depends: [^\n]*" depends "${info}")
  foreach(library libc6 libstdc\\+\\+6 libncursesw6)
    if(NOT depends MATCHES "[ ,]${library}( |,|$)")
      string(APPEND problems "the dependencies do not name ${library}:${depends}\n")
    endif()
  endforeach()
  if(NOT info MATCHES "\n Recommends: cups-client\n")
    string(APPEND problems "cups-client is not recommended:\n${info}\n")
  endif()
  string(FIND "${info}" "\n Maintainer: ${MAINTAINER}\n" at)
  if(at EQUAL -1)
    string(APPEND problems "the maintainer is not '${MAINTAINER}':\n${info}\n")
  endif()
  file(STRINGS ${SOURCE}/packaging/changelog latest LIMIT_COUNT 1)
  if(NOT info MATCHES "\n Package: qj7memo\n" OR NOT info MATCHES "\n Version: 1\\.10\n"
     OR NOT latest MATCHES "^qj7memo \\(1\\.10\\) ")
    string(APPEND problems "name or version wrong, or not the changelog's latest ('${latest}'):\n${info}\n")
  endif()
  execute_process(COMMAND dpkg-deb --contents ${package} OUTPUT_VARIABLE contents)
  set(expected ./usr/bin/qj7memo ./usr/share/man/man1/qj7memo.1.gz
    ./usr/share/doc/qj7memo/copyright ./usr/share/doc/qj7memo/changelog.gz)
  if(EXISTS ${SOURCE}/share/bash-completion/completions/qj7memo)
    list(APPEND expected ./usr/share/bash-completion/completions/qj7memo)
  endif()
  foreach(installed IN LISTS expected)
    string(FIND "${contents}" " ${installed}\n" at)
    if(at EQUAL -1)
      string(APPEND problems "${installed} is not in the package:\n${contents}\n")
    endif()
  endforeach()
  packaging_lint(${package} ${out} problems)
  message(STATUS "${info}")
endif()
file(REMOVE_RECURSE ${out})
if(NOT problems STREQUAL "")
  message(FATAL_ERROR "${problems}")
endif()
