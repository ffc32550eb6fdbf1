# Installation on the board: the daemon and its PTT release program, the
# systemd units, the manual page, the documentation with the sample
# configuration, and the board's firmware when the tree builds it. The
# configuration, exchange and sounds directories with their group and modes
# are made by the shared layout script (packaging/layout.sh.in), which the
# package's maintainer scripts and scripts/install.sh both run.
# Installing and packaging take what is built and build nothing themselves:
# scripts/install.sh and scripts/package.sh build the target
# vokar-deliverables first, and a package is never made from a half-built
# tree of other targets.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

add_subdirectory(${CMAKE_SOURCE_DIR}/tools/ptt-release ${CMAKE_BINARY_DIR}/tools/ptt-release)

set(VOKAR_BIN_DIR "${VOKAR_ROOT}/bin")
set(VOKAR_FIRMWARE_DIR "${VOKAR_ROOT}/firmware")
set(VOKAR_UNIT_DIR "/lib/systemd/system" CACHE PATH "Directory of the installed systemd units")
set(VOKAR_DOC_DIR "/usr/share/doc/vokar-appliance")
set(VOKAR_MAN_DIR "/usr/share/man/man8")
set(VOKAR_LINTIAN_DIR "/usr/share/lintian/overrides")
set(VOKAR_UNIT "vokar-appliance.service")
set(VOKAR_PANEL_UNIT "vokar-panel.service")
set(VOKAR_GROUP "www-data")
# The mount unit's name is its path, escaped as systemd does ("-" is \x2d).
string(SUBSTRING "${VOKAR_ROOT}/tmp" 1 -1 _where)
string(REPLACE "-" "\\x2d" _where "${_where}")
string(REPLACE "/" "-" _where "${_where}")
set(VOKAR_TMP_MOUNT "${_where}.mount")

set(_pkg ${CMAKE_SOURCE_DIR}/packaging)
set(_out ${CMAKE_BINARY_DIR}/packaging)
configure_file(${_pkg}/vokar-appliance.service.in ${_out}/${VOKAR_UNIT} @ONLY)
configure_file(${_pkg}/vokar-panel.service.in ${_out}/${VOKAR_PANEL_UNIT} @ONLY)
# CMake takes a backslash in a path for a separator: the mount unit is made
# under a plain name and copied to its real one by the install step.
configure_file(${_pkg}/tmp.mount.in ${_out}/tmp.mount @ONLY)
configure_file(${_pkg}/examples/config.json.in ${_out}/examples/config.json @ONLY)
configure_file(${_pkg}/changelog.in ${_out}/changelog @ONLY)

# Debian wants the manual page and the changelog compressed, reproducibly.
set(_gz)
foreach(_f ${_pkg}/vokar-appliance.8 ${_out}/changelog)
    get_filename_component(_name ${_f} NAME)
    add_custom_command(OUTPUT ${_out}/${_name}.gz
        COMMAND gzip -9nc ${_f} > ${_out}/${_name}.gz
        DEPENDS ${_f} VERBATIM)
    list(APPEND _gz ${_out}/${_name}.gz)
endforeach()

# Everything that is installed, built: what scripts build before installing.
# Part of every build: test_install and test_package (tests/e2e/) take what a
# plain build made.
add_custom_target(vokar-deliverables ALL DEPENDS ${_gz})
add_dependencies(vokar-deliverables vokar-appliance vokar-ptt-release vokar-panel)

# The board's firmware, when the tree has it: the hex file (built only where
# the AVR compiler is found, so optional) and the flash command beside it.
get_property(_subdirs DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
set(_firmware_files)
if("${CMAKE_SOURCE_DIR}/firmware" IN_LIST _subdirs)
    get_property(_fw_targets DIRECTORY ${CMAKE_SOURCE_DIR}/firmware PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t ${_fw_targets})
        add_dependencies(vokar-deliverables ${_t})
    endforeach()
    install(FILES ${CMAKE_BINARY_DIR}/firmware/vokar-board.hex DESTINATION ${VOKAR_FIRMWARE_DIR} OPTIONAL)
    list(APPEND _firmware_files ${VOKAR_FIRMWARE_DIR}/vokar-board.hex)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/scripts/flash-board.sh)
    install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/flash-board.sh DESTINATION ${VOKAR_FIRMWARE_DIR})
    list(APPEND _firmware_files ${VOKAR_FIRMWARE_DIR}/flash-board.sh)
endif()
if(_firmware_files)
    list(APPEND _firmware_files ${VOKAR_FIRMWARE_DIR})
endif()

# Everything the install rules below put in place, for scripts/uninstall.sh
# (the mount unit's backslash stays literal in the shell's double quotes).
string(JOIN " " VOKAR_INSTALLED_FILES ${VOKAR_BIN_DIR}/vokar-appliance ${VOKAR_BIN_DIR}/vokar-ptt-release
    ${VOKAR_UNIT_DIR}/${VOKAR_UNIT} ${VOKAR_UNIT_DIR}/${VOKAR_TMP_MOUNT} ${VOKAR_DOC_DIR}
    ${VOKAR_MAN_DIR}/vokar-appliance.8.gz ${VOKAR_LINTIAN_DIR}/vokar-appliance ${_firmware_files})
# The web panel: its program, its unit and its pages.
string(APPEND VOKAR_INSTALLED_FILES " ${VOKAR_BIN_DIR}/vokar-panel ${VOKAR_UNIT_DIR}/${VOKAR_PANEL_UNIT} \
${VOKAR_PANEL_WWW_DIR}")

configure_file(${_pkg}/layout.sh.in ${_out}/layout.sh @ONLY)
configure_file(${_pkg}/units.sh.in ${_out}/units.sh @ONLY)
# Maintainer scripts carry the layout functions inline: they run before or
# after the package's files exist.
file(READ ${_out}/layout.sh VOKAR_LAYOUT)
foreach(_script postinst prerm postrm)
    configure_file(${_pkg}/${_script}.in ${_out}/${_script} @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

install(TARGETS vokar-appliance vokar-ptt-release RUNTIME DESTINATION ${VOKAR_BIN_DIR})
install(FILES ${_out}/${VOKAR_UNIT} DESTINATION ${VOKAR_UNIT_DIR})
# A package gets it under the plain name and renamed afterwards
# (packaging/mount-name.sh), since CPack cannot carry the backslash either.
install(CODE "set(_name [=[${VOKAR_TMP_MOUNT}]=])
    if(\"\$ENV{DESTDIR}\" MATCHES \"/_CPack_Packages/\")
        set(_name tmp.mount)
    endif()
    file(COPY_FILE \"${_out}/tmp.mount\" \"\$ENV{DESTDIR}${VOKAR_UNIT_DIR}/\${_name}\")")
configure_file(${_pkg}/postbuild.cmake.in ${_out}/postbuild.cmake @ONLY)
# The README with every note of docs/: installing, operating, developing,
# the architecture and the exchange reference.
file(GLOB _notes CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${_notes} ${_pkg}/copyright ${_out}/changelog.gz
    DESTINATION ${VOKAR_DOC_DIR})
install(FILES ${_out}/examples/config.json ${_pkg}/examples/config-keys.txt DESTINATION ${VOKAR_DOC_DIR}/examples)
# Alert rules and the fleet dashboard for the site's Prometheus and Grafana.
install(FILES ${_pkg}/monitoring/vokar-alerts.yml ${_pkg}/monitoring/vokar-fleet-dashboard.json
    DESTINATION ${VOKAR_DOC_DIR}/monitoring)
install(FILES ${_out}/vokar-appliance.8.gz DESTINATION ${VOKAR_MAN_DIR})
install(FILES ${_pkg}/lintian-overrides DESTINATION ${VOKAR_LINTIAN_DIR} RENAME vokar-appliance)

install(TARGETS vokar-panel RUNTIME DESTINATION ${VOKAR_BIN_DIR})
install(FILES ${_out}/${VOKAR_PANEL_UNIT} DESTINATION ${VOKAR_UNIT_DIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/panel/www/ DESTINATION ${VOKAR_PANEL_WWW_DIR})

include(${_pkg}/cpack.cmake)
