cmake_minimum_required(VERSION 3.16)
# The check of the keys an updater is built to trust, as a table: a build to
# ship refuses every key whose private half is in this repository, and no
# key at all; other builds take them and say so. Run by CTest:
#   cmake -DMODULE=... -DFIXTURES=tests/fixtures/signing -DWORK=DIR -P test.cmake
file(GLOB repository_keys ${FIXTURES}/*.pub.pem)
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND openssl ecparam -name prime256v1 -genkey -noout -out ${WORK}/own.pem RESULT_VARIABLE made)
execute_process(COMMAND openssl ec -in ${WORK}/own.pem -pubout -out ${WORK}/own.pub.pem RESULT_VARIABLE made_public
                ERROR_QUIET)
if(NOT made EQUAL 0 OR NOT made_public EQUAL 0)
    message(FATAL_ERROR "openssl could not make a key")
endif()
file(READ ${WORK}/own.pem private_pem)
file(WRITE ${WORK}/private-only.pem "${private_pem}")

include(${CMAKE_CURRENT_LIST_DIR}/../checktable.cmake)
# row(NAME KEYS RELEASE EXPECTED): EXPECTED is "refused" or what the check prints.
function(row name keys release expected)
    execute_process(COMMAND ${CMAKE_COMMAND} "-DKEYS=${keys}" -DRELEASE=${release} "-DREPOSITORY_KEYS=${repository_keys}"
                            -DMODULE=${MODULE} -P ${CMAKE_CURRENT_LIST_DIR}/probe.cmake
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(status EQUAL 0)
        string(REGEX MATCH "public: [a-z]+" outcome "${out}")
    else()
        set(outcome refused)
    endif()
    check_row("${name}" "${outcome}" "${expected}" "${out}${err}")
endfunction()

set(tests_key ${FIXTURES}/test-signing-key.pub.pem)
set(other_key ${FIXTURES}/other-test-signing-key.pub.pem)
set(own_key ${WORK}/own.pub.pem)
row("to ship, the tests' key" "${tests_key}" ON refused)
row("to ship, the tests' other key" "${other_key}" ON refused)
row("to ship, the own key beside a key of the tests" "${own_key};${other_key}" ON refused)
row("to ship, no key" "" ON refused)
row("to ship, a private key" "${WORK}/private-only.pem" ON refused)
row("to ship, a key that is not there" "${WORK}/missing.pub.pem" ON refused)
row("to ship, the own key" "${own_key}" ON "public: false")
row("for tests, the tests' key" "${tests_key}" OFF "public: true")
row("for tests, the own key" "${own_key}" OFF "public: false")
row("for tests, no key" "" OFF "public: false")
finish_check_table()
