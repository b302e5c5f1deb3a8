# `cpack -G DEB --config build/CPackConfig.cmake` makes two Debian packages,
# in the build directory wherever cpack runs:
#   journal        the programs, linked dynamically as Debian links programs,
#                  their gzipped manual pages and the starter counter file
#   libtermio-dev  the library, its headers, CMake package and pkg-config
#                  file, under the multiarch library directory
# each with its copyright file (machine-readable) and changelog.gz, installed
# under /usr and stripped. Their files come from the components deb_programs
# and deb_library, which only cpack installs: a plain `cmake --install` keeps
# the static programs and the library under CMAKE_INSTALL_LIBDIR.

find_program(TERMIO_GZIP gzip)
if(NOT TERMIO_GZIP)
  message(STATUS "No gzip: no Debian packages")
  return()
endif()

set(deb ${PROJECT_BINARY_DIR}/deb)
file(MAKE_DIRECTORY ${deb})

# Debian compresses manual pages and changelogs with gzip -9n: no name and no
# time in the header, so the same text gives the same bytes.
set(deb_gzipped)
foreach(source doc/journal.1 doc/colorset.1 cmake/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${deb}/${name}.gz
                     COMMAND sh -c "\"$0\" -9n -c \"$1\" > \"$2\"" ${TERMIO_GZIP}
                             ${PROJECT_SOURCE_DIR}/${source} ${deb}/${name}.gz
                     DEPENDS ${source} VERBATIM)
  list(APPEND deb_gzipped ${deb}/${name}.gz)
endforeach()
add_custom_target(deb_files ALL DEPENDS ${deb_gzipped})

# The copyright file in Debian's machine-readable form, from LICENSE itself:
# its text after the copyright line, each line indented, an empty line as a
# lone point. DEP-5 calls this MIT licence Expat.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
set(TERMIO_LICENSE_BODY)
set(past_copyright OFF)
foreach(line IN LISTS license_lines)
  if(past_copyright)
    if(line STREQUAL "")
      set(line ".")
    endif()
    string(APPEND TERMIO_LICENSE_BODY " ${line}\n")
  elseif(line MATCHES "^Copyright ")
    set(past_copyright ON)
  endif()
endforeach()
string(REGEX REPLACE "^ \\.\n" "" TERMIO_LICENSE_BODY "${TERMIO_LICENSE_BODY}")
string(REGEX REPLACE "\n$" "" TERMIO_LICENSE_BODY "${TERMIO_LICENSE_BODY}")
string(REGEX REPLACE "^Copyright \\([cC]\\) " "" TERMIO_COPYRIGHT_HOLDERS "${PROJECT_COPYRIGHT}")
configure_file(cmake/copyright.in ${deb}/copyright @ONLY)

# What each package holds besides its programs or library.
function(install_debian_files component package)
  install(FILES ${deb}/copyright ${deb}/changelog.gz DESTINATION share/doc/${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  if(EXISTS ${PROJECT_SOURCE_DIR}/cmake/${package}.lintian-overrides)
    install(FILES cmake/${package}.lintian-overrides DESTINATION share/lintian/overrides
            RENAME ${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
endfunction()

install(TARGETS ${PACKAGE_PROGRAMS} RUNTIME DESTINATION bin COMPONENT deb_programs EXCLUDE_FROM_ALL)
install(FILES ${deb}/journal.1.gz ${deb}/colorset.1.gz DESTINATION share/man/man1
        COMPONENT deb_programs EXCLUDE_FROM_ALL)
install(FILES share/VORNEK.DAT DESTINATION share/journal COMPONENT deb_programs EXCLUDE_FROM_ALL)
install_debian_files(deb_programs journal)

if(CMAKE_LIBRARY_ARCHITECTURE)
  install_library(deb_library lib/${CMAKE_LIBRARY_ARCHITECTURE} EXCLUDE_FROM_ALL)
else()
  install_library(deb_library lib EXCLUDE_FROM_ALL)
endif()
install_debian_files(deb_library libtermio-dev)

set(CPACK_PACKAGE_NAME journal)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "journal maintainers <maintainers@journal.invalid>"
    CACHE STRING "The Debian packages' Maintainer field")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Without it cpack leaves its packages and _CPack_Packages/ where it runs.
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL deb_programs deb_library)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Directories as Debian has them, whatever the umask of the one who packs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Description lines of at most 80 columns, as Debian wants; the first is the
# synopsis, which does not begin with an article. Each package has its own:
# CPack would put a summary of the project above both.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_DEBIAN_DEB_PROGRAMS_PACKAGE_NAME journal)
set(CPACK_DEBIAN_DEB_PROGRAMS_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_DEB_PROGRAMS_PACKAGE_SOURCE journal)
# dpkg-shlibdeps names the C and C++ runtimes the programs are linked with.
set(CPACK_DEBIAN_DEB_PROGRAMS_PACKAGE_SHLIBDEPS ON)
string(JOIN "\n" CPACK_DEBIAN_DEB_PROGRAMS_DESCRIPTION
       "50-entry journal shown one entry per run, in a colour of your choice"
       "journal shows one entry of a built-in 50-entry journal each time it runs,"
       "in the colour chosen with colorset, and moves a counter in the current"
       "directory on to the next entry. colorset is a full-screen menu that asks"
       "for that colour.")

set(CPACK_DEBIAN_DEB_LIBRARY_PACKAGE_NAME libtermio-dev)
set(CPACK_DEBIAN_DEB_LIBRARY_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEB_LIBRARY_PACKAGE_SOURCE journal)
string(JOIN "\n" CPACK_DEBIAN_DEB_LIBRARY_DESCRIPTION
       "colour text screen, line input and settings files on a terminal"
       "termio models a 25-line, 80-column colour text screen on a Unix terminal,"
       "reads an edited line from the keyboard key by key and keeps one-number"
       "settings files, replacing them whole. This package holds the static"
       "library, built as position-independent code so that shared objects can"
       "link it, its C++ headers, its CMake package (find_package(termio)) and"
       "its pkg-config file.")

include(CPack)
