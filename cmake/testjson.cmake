# Reading `ctest --show-only=json-v1`, for the scripts that ask which tests
# have a property:
#   vokar_test_property(<json> <index> <property> <out>)
# sets <out> to the JSON value of that test's property, empty when it has none.
function(vokar_test_property json index property out)
    set(_value "")
    string(JSON _props ERROR_VARIABLE _err GET "${json}" tests ${index} properties)
    if(NOT _err)
        string(JSON _nprops LENGTH "${_props}")
        math(EXPR _plast "${_nprops} - 1")
        foreach(_p RANGE ${_plast})
            string(JSON _pname GET "${_props}" ${_p} name)
            if(_pname STREQUAL property)
                string(JSON _value GET "${_props}" ${_p} value)
            endif()
        endforeach()
    endif()
    set(${out} "${_value}" PARENT_SCOPE)
endfunction()
