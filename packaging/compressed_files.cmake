# Files installed gzip-compressed, as Debian wants man pages and changelogs: `gzip -9n`, so
# that the same text gives the same bytes (no name or time stamp in the header).

# tarvek_gzip(SOURCE OUTPUT): OUTPUT, built with the ALL target from SOURCE.
function(tarvek_gzip source output)
    add_custom_command(OUTPUT ${output}
        COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${source} ${output}
        DEPENDS ${source} VERBATIM)
    string(MAKE_C_IDENTIFIER "gzip_${output}" target)
    add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

# tarvek_install_man_page(PAGE COMPONENT component): installs PAGE (such as tarvek.1, relative
# to the current source folder) compressed into the man folder of its section.
function(tarvek_install_man_page page)
    cmake_parse_arguments(ARG "" "COMPONENT" "" ${ARGN})
    get_filename_component(name ${page} NAME)
    string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" section ${name})
    set(compressed ${CMAKE_BINARY_DIR}/man/${name}.gz)
    tarvek_gzip(${CMAKE_CURRENT_SOURCE_DIR}/${page} ${compressed})
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
        COMPONENT ${ARG_COMPONENT})
endfunction()
