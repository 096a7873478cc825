# What every installed program brings along: its manual page and, in its
# documentation folder, the copyright file and the changelog of the Debian
# source package (debian/), as the packages carry them.

find_program(KORVEX_GZIP gzip REQUIRED)

# The changelog's newest entry is this version: the packages and the
# programs' --version say the same.
file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog korvex_changelog_top LIMIT_COUNT 1)
if(NOT korvex_changelog_top MATCHES "^korvex \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "debian/changelog begins with '${korvex_changelog_top}', "
    "not with version ${PROJECT_VERSION}")
endif()

# The changelog compressed without a time stamp, so that the same sources
# give the same file.
set(korvex_changelog ${PROJECT_BINARY_DIR}/debian/changelog)
configure_file(${PROJECT_SOURCE_DIR}/debian/changelog ${korvex_changelog} COPYONLY)
add_custom_command(OUTPUT ${korvex_changelog}.gz
  COMMAND ${KORVEX_GZIP} -9nkf ${korvex_changelog}
  DEPENDS ${korvex_changelog}
  COMMENT "Compressing the changelog")
add_custom_target(korvex_changelog ALL DEPENDS ${korvex_changelog}.gz)

# korvex_man_page(SOURCE COMPONENT): SOURCE (NAME.1.in) with the project's
# version filled in, as NAME.1 in the current build folder and compressed
# into section 1 of the manual of COMPONENT.
function(korvex_man_page source component)
  get_filename_component(name ${source} NAME_WLE)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${name})
  configure_file(${source} ${page} @ONLY)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${KORVEX_GZIP} -9nkf ${page}
    DEPENDS ${page}
    COMMENT "Compressing the manual page ${name}")
  add_custom_target(${component}_man_page ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

# korvex_package_docs(COMPONENT): the copyright file and the changelog in
# share/doc/COMPONENT.
function(korvex_package_docs component)
  set(docs ${CMAKE_INSTALL_DATADIR}/doc/${component})
  install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright DESTINATION ${docs}
    COMPONENT ${component})
  install(FILES ${korvex_changelog}.gz DESTINATION ${docs} RENAME changelog.gz
    COMPONENT ${component})
endfunction()
