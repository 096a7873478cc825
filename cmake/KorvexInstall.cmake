# What every installed program brings along: its manual page and, in its
# documentation folder, the copyright file and the changelog (as the Debian
# packages carry them; `cmake --install` installs the same files).

find_program(KORVEX_GZIP gzip REQUIRED)

# The changelog, with the package version filled in, compressed without a
# time stamp so that the same sources give the same file.
set(KORVEX_DEBIAN_VERSION "${PROJECT_VERSION}-1")
set(korvex_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.Debian)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${korvex_changelog} @ONLY)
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
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${docs}
    COMPONENT ${component})
  install(FILES ${korvex_changelog}.gz DESTINATION ${docs} COMPONENT ${component})
endfunction()
