# The daemon between the server and board peers for tests in other languages
# (the panel's browser tests): vokar-testbed --password TEXT [--callsign TEXT]
vokar_peer(vokar-testbed ${VOKAR_SUPPORT}/testbed_main.cpp ${VOKAR_SUPPORT}/serverpeer.cpp
    ${VOKAR_SUPPORT}/serverpeer.h ${VOKAR_SUPPORT}/serverpeer_voice.cpp ${VOKAR_SUPPORT}/udppeer.cpp
    ${VOKAR_SUPPORT}/boardpeer.cpp ${VOKAR_SUPPORT}/daemonprocess.cpp ${VOKAR_SUPPORT}/democapture.cpp
    ${VOKAR_SUPPORT}/demoview.cpp ${CMAKE_SOURCE_DIR}/audio/codec.cpp ${CMAKE_SOURCE_DIR}/audio/sealing.cpp
    LIBS vokar_transport PkgConfig::OPUS PkgConfig::SODIUM Qt5::Test)
target_compile_definitions(vokar-testbed PRIVATE
    VOKAR_LOCAL_ROOT="${VOKAR_LOCAL_ROOT}"
    VOKAR_TEST_ALSA_CONF="${VOKAR_TEST_ALSA_CONF}"
    VOKAR_DAEMON_LOCAL="$<TARGET_FILE:vokar-appliance-local>")
add_dependencies(vokar-testbed vokar-appliance-local)
