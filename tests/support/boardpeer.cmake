# The interface board on a pseudo-terminal, for the demo.
vokar_peer(vokar-board-peer ${VOKAR_SUPPORT}/board_peer_main.cpp ${VOKAR_SUPPORT}/boardpeer.cpp)
