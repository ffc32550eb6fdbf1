# The Debian package, built by CPack from the same tree for the build's
# architecture: amd64 natively, arm64 from the cross build.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(_deb_arch arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$")
    set(_deb_arch amd64)
else()
    set(_deb_arch ${CMAKE_SYSTEM_PROCESSOR})
endif()
set(VOKAR_DEB_ARCH ${_deb_arch} CACHE STRING "Debian architecture of the package")
# The libraries come from dpkg-shlibdeps (the cross build scans the arm64
# libraries that scripts/cross-aarch64.sh installs); the maintainer scripts
# need adduser.
# The SQLite driver of the history is a plugin that the library scan does not see.
set(VOKAR_DEB_EXTRA_DEPENDS "adduser, libqt5sql5-sqlite" CACHE STRING "Depends of the package besides the shared libraries")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vokar-appliance)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Vokar Dravel radio-over-IP gateway daemon")
# CPack folds the text into the control file's continuation lines; "." makes
# a paragraph break there.
set(CPACK_PACKAGE_DESCRIPTION "The daemon turns a small Linux board and an amateur-radio transceiver
into a gateway of the Vokar Dravel radio-over-IP voice network. The radio's
audio goes through a sound card, its squelch and push-to-talk lines through
a small interface board on a USB serial port. The daemon logs in to the
network's central server, joins a room and exchanges Opus voice with the
room over UDP, sealed with libsodium: the radio's audio goes to the room
while the squelch is open, and the room's voice is played into the
transmitter, keyed while another member talks.
.
A web UI on the same board configures and watches the daemon through files.
The package ships the daemon as a confined systemd service with a watchdog,
a tmpfs for the files exchanged with the web UI, and a stop hook that
releases PTT after every end of the daemon.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vokar Dravel appliance team <appliance@vokar-dravel.net>")
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VOKAR_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS ${VOKAR_DEB_EXTRA_DEPENDS})
# arecord for the troubleshooting of the sound card, avrdude to flash the board.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "alsa-utils, avrdude")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/packaging/postinst ${CMAKE_BINARY_DIR}/packaging/prerm ${CMAKE_BINARY_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/packaging/postbuild.cmake)
include(CPack)
