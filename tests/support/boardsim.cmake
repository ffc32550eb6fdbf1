# The firmware in the AVR simulator (boardsim.*), found when libsimavr-dev is
# installed and the firmware is built; `vokar-board-sim` runs it on a
# pseudo-terminal by hand. Found without pkg-config: simavr's .pc file asks for
# libelf's, which Debian's libsimavr-dev does not bring, and the shared
# library links libelf itself.
find_package(Threads REQUIRED)
find_path(SIMAVR_INCLUDE_DIR sim_avr.h PATH_SUFFIXES simavr)
find_library(SIMAVR_LIBRARY simavr)
set(SIMAVR_FOUND FALSE)
if(SIMAVR_INCLUDE_DIR AND SIMAVR_LIBRARY)
    set(SIMAVR_FOUND TRUE)
    add_library(vokar_simavr INTERFACE)
    target_include_directories(vokar_simavr INTERFACE ${SIMAVR_INCLUDE_DIR})
    target_link_libraries(vokar_simavr INTERFACE ${SIMAVR_LIBRARY} Threads::Threads)
endif()

if(SIMAVR_FOUND AND TARGET firmware)
    add_executable(vokar-board-sim ${VOKAR_SUPPORT}/board_sim_main.cpp ${VOKAR_SUPPORT}/boardsim.cpp)
    target_include_directories(vokar-board-sim PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(vokar-board-sim PRIVATE vokar_simavr)
    target_compile_definitions(vokar-board-sim PRIVATE VOKAR_FIRMWARE_ELF="${VOKAR_FIRMWARE_ELF}")
    add_dependencies(vokar-board-sim firmware)
endif()
