# Installation and the Debian package, included by the top CMakeLists.txt.
#
# `cmake --install` puts the program, its manual page (compressed), the
# copyright file and the changelog under the prefix; CPack's DEB generator
# (cpack -G DEB, or ./build.sh package) makes the package of the same
# installation, its run-time dependencies found by dpkg-shlibdeps on the
# program.  The files are laid out as lintian wants them: pages and the
# changelog compressed with gzip -9n (no name, no time stamp), files 0644,
# the program 0755, stripped of its symbols and of the sections Debian's own
# packages drop (.comment, .note).  The directories get the umask's mode, so
# the package is made under umask 022, as dpkg-buildpackage makes its own
# (./build.sh package and the packaging tests do).  tests/packaging lints
# the package it builds.

include(GNUInstallDirs)

set(QJ7_PACKAGE_MAINTAINER "qj7memo developers <qj7memo-developers@users.noreply.invalid>"
  CACHE STRING "The Debian package's Maintainer field: a name and a mail address")

find_program(QJ7_GZIP gzip REQUIRED)
set(qj7_packaging_out ${CMAKE_BINARY_DIR}/packaging)
set(qj7_gzipped "")
foreach(pair "doc/qj7memo.1|qj7memo.1.gz" "packaging/changelog|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 gzipped)
  add_custom_command(
    OUTPUT ${qj7_packaging_out}/${gzipped}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${qj7_packaging_out}
    COMMAND ${QJ7_GZIP} -9 -n -c ${CMAKE_SOURCE_DIR}/${source} > ${qj7_packaging_out}/${gzipped}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source}
    COMMENT "Compressing ${source}"
    VERBATIM)
  list(APPEND qj7_gzipped ${qj7_packaging_out}/${gzipped})
endforeach()
add_custom_target(qj7_packaging_files ALL DEPENDS ${qj7_gzipped})

install(TARGETS qj7memo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripping install (cpack, cmake --install --strip) also drops the
# compiler's notes, as Debian's packaging tools do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/qj7memo\" COMMAND_ERROR_IS_FATAL ANY)
  endif()")
install(FILES ${qj7_packaging_out}/qj7memo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${qj7_packaging_out}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The bash completion script, once the tree has one: the glob is looked at
# again at every build, so adding the file is enough.
file(GLOB qj7_bash_completion CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/share/bash-completion/completions/qj7memo)
if(qj7_bash_completion)
  install(FILES ${qj7_bash_completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()

set(CPACK_PACKAGE_NAME qj7memo)
set(CPACK_PACKAGE_VENDOR "The qj7memo developers")
set(CPACK_PACKAGE_CONTACT "${QJ7_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QJ7_PACKAGE_MAINTAINER}")
# Debian's form: a summary that does not start with the package's name,
# then the long description, whose lines CPack indents by one space (an
# empty line becomes " .").
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keep memo files: records of text with a name and a remark")
set(CPACK_PACKAGE_DESCRIPTION [=[
qj7memo keeps memo files: one container file holding any number of text
records, each with a name of up to 16 bytes, a remark of up to 44 bytes and
any number of lines. It is a full-screen text-mode program for terminals,
rebuilt from a DOS utility so that its users keep every file, every key and
every screen they know: memo files written by the DOS program open here
unchanged, and files written here open there.

Commands (add, ls, cat, extract, rm, condense, info and check) work on the
same files without a terminal. Names, remarks and contents are converted
between UTF-8 and the file's code page 437, or Big5 for Chinese. Lists are
printed through the CUPS print spooler (lp) or straight to a printer
device.]=])
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Printing to a spooler queue runs its lp.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS cups-client)
set(CPACK_STRIP_FILES ON)
include(CPack)
