# The web UI's side of the exchange directory, for the demo:
#   vokar-webui-peer DIR login CALLSIGN PASSWORD | cmd JSON | show FILE
vokar_peer(vokar-webui-peer ${VOKAR_SUPPORT}/webui_peer_main.cpp ${VOKAR_SUPPORT}/webuipeer.cpp
    ${VOKAR_SUPPORT}/webuipeer.h)
