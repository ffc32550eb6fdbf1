# vokar-seccomp-exec: the unit's system-call settings for the confined
# daemon test (tests/support/confine.sh); built where libseccomp is.
pkg_check_modules(SECCOMP IMPORTED_TARGET libseccomp)
if(SECCOMP_FOUND)
    add_executable(vokar-seccomp-exec ${VOKAR_SUPPORT}/seccomp_exec_main.cpp)
    target_link_libraries(vokar-seccomp-exec PRIVATE PkgConfig::SECCOMP)
endif()
