# The whole gateway network on loopback, the first command of the README:
# vokar-demo [--duration-s N] [--talk-period-ms MS] [--cos-period-ms MS] [--tot-s N]
#            [--drop-after-s N] [--out DIR]
vokar_peer(vokar-demo ${VOKAR_SUPPORT}/demo_main.cpp ${VOKAR_SUPPORT}/demonetwork.cpp
    ${VOKAR_SUPPORT}/demonetwork.h ${VOKAR_SUPPORT}/democapture.cpp ${VOKAR_SUPPORT}/demoview.cpp
    ${VOKAR_SUPPORT}/serverpeer.cpp ${VOKAR_SUPPORT}/serverpeer.h ${VOKAR_SUPPORT}/serverpeer_voice.cpp
    ${VOKAR_SUPPORT}/udppeer.cpp ${VOKAR_SUPPORT}/boardpeer.cpp ${VOKAR_SUPPORT}/webuipeer.cpp
    ${VOKAR_SUPPORT}/webuipeer.h ${VOKAR_SUPPORT}/daemonprocess.cpp
    LIBS vokar_audio Qt5::Test)
target_compile_definitions(vokar-demo PRIVATE
    VOKAR_LOCAL_ROOT="${VOKAR_LOCAL_ROOT}"
    VOKAR_TEST_ALSA_CONF="${VOKAR_TEST_ALSA_CONF}"
    VOKAR_DAEMON_LOCAL="$<TARGET_FILE:vokar-appliance-local>")
add_dependencies(vokar-demo vokar-appliance-local)
