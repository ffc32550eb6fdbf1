# Tests that run the daemon's programs under the shipped unit's confinement
# (tests/e2e/confinement.h and confine.sh): vokar_confined_test(<test>).
# The system-call settings are applied where vokar-seccomp-exec is built.
function(vokar_confined_test name)
    set(_seccomp_exec "")
    if(TARGET vokar-seccomp-exec)
        add_dependencies(${name} vokar-seccomp-exec)
        set(_seccomp_exec "$<TARGET_FILE:vokar-seccomp-exec>")
    endif()
    target_compile_definitions(${name} PRIVATE
        VOKAR_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}"
        VOKAR_UNIT_FILE="${CMAKE_BINARY_DIR}/packaging/vokar-appliance.service"
        VOKAR_CONFINE="${CMAKE_SOURCE_DIR}/tests/e2e/confine.sh"
        VOKAR_SECCOMP_EXEC="${_seccomp_exec}")
endfunction()
