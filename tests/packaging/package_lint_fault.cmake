# The package of the build folder with one fault that lintian only warns
# about: the directory of its copyright file and changelog left 0700, as a
# package made under umask 077 would have it.  The lint must fail on it and
# name the tag, so a lint that let warnings through would be seen.
#   cmake -DBUILD=<build folder> -P package_lint_fault.cmake
include(${CMAKE_CURRENT_LIST_DIR}/scratch.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/package_lint.cmake)
packaging_scratch(out qj7memo-lint-fault)
set(problems "")
packaging_cpack(${BUILD} ${out} package problems)
if(NOT package)
  message(FATAL_ERROR "no package to spoil: ${problems}")
endif()
set(tree ${out}/tree)
execute_process(COMMAND dpkg-deb --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD ${tree}/usr/share/doc/qj7memo DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${out}/spoiled.deb
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
packaging_lint(${out}/spoiled.deb ${out} problems)
file(REMOVE_RECURSE ${out})
if(problems STREQUAL "")
  message(STATUS "the lint passed a package with a 0700 directory")
else()
  message(FATAL_ERROR "${problems}")
endif()
