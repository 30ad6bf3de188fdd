# The rows of a CMake script's table of checks (tests/tools/*/test.cmake):
# each row's outcome against the one it should have, and at the end one
# failure for the script when any row failed.

# check_row(NAME OUTCOME EXPECTED DETAILS): DETAILS is said when they differ.
function(check_row name outcome expected details)
    if(outcome STREQUAL expected)
        message(STATUS "PASS ${name}")
    else()
        message(STATUS "FAIL ${name}: ${outcome}, not ${expected}\n${details}")
        set_property(GLOBAL APPEND PROPERTY check_table_failures "${name}")
    endif()
endfunction()

function(finish_check_table)
    get_property(failed GLOBAL PROPERTY check_table_failures)
    list(LENGTH failed count)
    if(count GREATER 0)
        message(FATAL_ERROR "${count} rows failed")
    endif()
endfunction()
