# Instrumented builds.
#   VOKAR_SANITIZE: AddressSanitizer and UndefinedBehaviorSanitizer on every
#   target, stopping at the first report.
#   VOKAR_FUZZ: the libFuzzer targets of fuzz/ (needs clang); the libraries
#   are then built with coverage instrumentation for the fuzzer as well.
option(VOKAR_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VOKAR_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(VOKAR_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VOKAR_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()

if(VOKAR_SANITIZE OR VOKAR_FUZZ)
    set(_vokar_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_compile_options(${_vokar_san})
    add_link_options(${_vokar_san})
    if(VOKAR_FUZZ)
        add_compile_options(-fsanitize=fuzzer-no-link)
    endif()
endif()
