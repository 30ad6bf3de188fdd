cmake_minimum_required(VERSION 3.16)
# The check of the update server an updater is built with, as a table: a
# build to ship names one, and is warned about plain HTTP; other builds take
# a stand-in. Run by CTest: cmake -DMODULE=.../updateserver.cmake -P test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../checktable.cmake)
# row(NAME SERVER RELEASE EXPECTED): EXPECTED is "refused", or the address
# built in, with " warned" after it when the check warns.
function(row name server release expected)
    execute_process(COMMAND ${CMAKE_COMMAND} "-DSERVER=${server}" -DRELEASE=${release} -DMODULE=${MODULE}
                            -P ${CMAKE_CURRENT_LIST_DIR}/probe.cmake
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(status EQUAL 0)
        string(REGEX MATCH "built in: [^\n]*" outcome "${out}")
        string(REPLACE "built in: " "" outcome "${outcome}")
        if(err MATCHES "CMake Warning")
            string(APPEND outcome " warned")
        endif()
    else()
        set(outcome refused)
    endif()
    check_row("${name}" "${outcome}" "${expected}" "${out}${err}")
endfunction()

row("to ship, none named" "" ON refused)
row("to ship, https" "https://updates.example.com/" ON "https://updates.example.com/")
row("to ship, plain http" "http://updates.example.com/" ON "http://updates.example.com/ warned")
row("to ship, under a folder" "https://example.com/loomi/" ON "https://example.com/loomi/")
row("to ship, no closing slash" "https://updates.example.com" ON refused)
row("to ship, another scheme" "ftp://updates.example.com/" ON refused)
row("to ship, a query" "https://updates.example.com/?a=1" ON refused)
row("for tests, none named" "" OFF "http://update.velquist.com/")
row("for tests, plain http" "http://127.0.0.1:8080/" OFF "http://127.0.0.1:8080/")
finish_check_table()
