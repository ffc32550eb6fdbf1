# Prints, one a line, the tests that hold the "daemon-root" resource lock:
# those that start the daemon (or the demo) executable themselves.
#   ctest --show-only=json-v1 > tests.json
#   cmake -DTESTS_JSON=tests.json -P cmake/daemon-root-tests.cmake
include(${CMAKE_CURRENT_LIST_DIR}/testjson.cmake)
file(READ ${TESTS_JSON} _json)
string(JSON _count LENGTH "${_json}" tests)
math(EXPR _last "${_count} - 1")
foreach(_i RANGE ${_last})
    string(JSON _name GET "${_json}" tests ${_i} name)
    vokar_test_property("${_json}" ${_i} RESOURCE_LOCK _locks)
    if(_locks MATCHES "daemon-root")
        message(NOTICE "${_name}")
    endif()
endforeach()
