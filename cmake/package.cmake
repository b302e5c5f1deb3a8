# `cpack -G DEB` in a build directory: one Debian package with the programs,
# their manual pages, the starter counter file, and the library with its
# headers and package files, installed under /usr and stripped.

set(CPACK_PACKAGE_NAME journal)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "journal maintainers <maintainers@journal.invalid>"
    CACHE STRING "The Debian package's Maintainer field")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "a 50-entry journal shown one entry per run, in a colour of your choice")
# Lines of at most 80 columns, as a Debian description wants.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "journal shows one entry of a built-in 50-entry journal each time it runs,"
       "in the colour chosen with colorset, and moves a counter in the current"
       "directory on to the next entry. colorset is a full-screen menu that asks"
       "for that colour. Both are built on termio, a static library for a 25x80"
       "colour text screen on a Unix terminal; its headers, CMake package and"
       "pkg-config file are included.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Statically linked programs need no other package; linked dynamically they
# need the C and C++ runtimes, which dpkg-shlibdeps names.
if(NOT TERMIO_STATIC_PROGRAMS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
