# Installation on the board: the daemon and its PTT release program, the
# systemd unit, the documentation and the sounds directory. The configuration
# and exchange directories with their group and modes are made by the shared
# layout script (packaging/layout.sh.in), which the package's maintainer
# scripts and scripts/install.sh both run.
# Installing and packaging take what is built and build nothing themselves:
# scripts/install.sh and scripts/package.sh build the two executables first,
# and a package is never made from a half-built tree of other targets.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

add_subdirectory(${CMAKE_SOURCE_DIR}/tools/ptt-release ${CMAKE_BINARY_DIR}/tools/ptt-release)

set(VOKAR_BIN_DIR "${VOKAR_ROOT}/bin")
set(VOKAR_UNIT_DIR "/lib/systemd/system" CACHE PATH "Directory of the installed systemd unit")
set(VOKAR_DOC_DIR "/usr/share/doc/vokar-appliance")

# Everything the install rules below put in place, for scripts/uninstall.sh.
set(VOKAR_INSTALLED_FILES "${VOKAR_BIN_DIR}/vokar-appliance ${VOKAR_BIN_DIR}/vokar-ptt-release \
${VOKAR_UNIT_DIR}/vokar-appliance.service ${VOKAR_DOC_DIR}")
if(TARGET firmware)
    set(VOKAR_INSTALLED_FILES "${VOKAR_INSTALLED_FILES} ${VOKAR_ROOT}/firmware")
endif()

set(_pkg ${CMAKE_SOURCE_DIR}/packaging)
set(_out ${CMAKE_BINARY_DIR}/packaging)
configure_file(${_pkg}/vokar-appliance.service.in ${_out}/vokar-appliance.service @ONLY)
configure_file(${_pkg}/layout.sh.in ${_out}/layout.sh @ONLY)
# Maintainer scripts carry the layout functions inline: they run before or
# after the package's files exist.
file(READ ${_out}/layout.sh VOKAR_LAYOUT)
foreach(_script postinst prerm postrm)
    configure_file(${_pkg}/${_script}.in ${_out}/${_script} @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

install(TARGETS vokar-appliance vokar-ptt-release RUNTIME DESTINATION ${VOKAR_BIN_DIR})
install(FILES ${_out}/vokar-appliance.service DESTINATION ${VOKAR_UNIT_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/architecture.md
    ${CMAKE_SOURCE_DIR}/docs/exchange-reference.md DESTINATION ${VOKAR_DOC_DIR})
install(DIRECTORY DESTINATION ${VOKAR_ROOT}/sounds)
# The interface board's firmware and its flash command, so that the board can
# be programmed from the gateway; only where the firmware is built (gcc-avr).
if(TARGET firmware)
    install(FILES ${VOKAR_FIRMWARE_HEX} DESTINATION ${VOKAR_ROOT}/firmware OPTIONAL)
    install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/flash-board.sh DESTINATION ${VOKAR_ROOT}/firmware)
endif()

include(${_pkg}/cpack.cmake)
