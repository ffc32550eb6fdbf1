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
# Runtime libraries of Debian 12; explicit so that the cross build needs no
# dependency scan of foreign binaries.
set(VOKAR_DEB_DEPENDS
    "libc6, libstdc++6, libqt5core5a (>= 5.15), libqt5network5 (>= 5.15), libqt5serialport5 (>= 5.15), libasound2, libopus0, libsodium23, adduser"
    CACHE STRING "Depends line of the package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vokar-appliance)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Vokar Dravel radio-over-IP gateway daemon")
set(CPACK_PACKAGE_DESCRIPTION
    "Headless daemon that turns a small Linux board and an amateur-radio transceiver into a gateway of the Vokar Dravel voice network, with the systemd service and its PTT release hook.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vokar Dravel appliance team <appliance@vokar-dravel.net>")
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VOKAR_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_DEPENDS ${VOKAR_DEB_DEPENDS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/packaging/postinst ${CMAKE_BINARY_DIR}/packaging/prerm ${CMAKE_BINARY_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
