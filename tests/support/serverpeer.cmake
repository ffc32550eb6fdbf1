# The central-server peer for the demo: vokar-server-peer --port N --udp-port N --password P ...
vokar_peer(vokar-server-peer ${VOKAR_SUPPORT}/server_peer_main.cpp ${VOKAR_SUPPORT}/serverpeer.cpp
    ${VOKAR_SUPPORT}/serverpeer.h ${VOKAR_SUPPORT}/serverpeer_voice.cpp ${VOKAR_SUPPORT}/udppeer.cpp
    LIBS vokar_audio)
