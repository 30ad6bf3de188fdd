# loomi_signing_keys(KEYS RELEASE REPOSITORY_KEYS PEMS_OUT PUBLIC_OUT) checks
# the public keys (PEM files) the updater is to trust and gives their text
# as C string literals, one a line, in PEMS_OUT. PUBLIC_OUT says whether one
# of them is a key whose private half lies in this repository
# (REPOSITORY_KEYS: their public halves), which anyone can sign with. A
# RELEASE build refuses such a key, and an empty list.
function(loomi_signing_keys keys release repository_keys pems_out public_out)
    set(known "")
    foreach(key_file IN LISTS repository_keys)
        file(READ "${key_file}" pem)
        string(REGEX REPLACE "[ \t\r\n]" "" compact "${pem}")
        list(APPEND known "${compact}")
    endforeach()
    set(pems "")
    set(public false)
    foreach(key_file IN LISTS keys)
        if(NOT EXISTS "${key_file}")
            message(FATAL_ERROR "LOOMI_SIGNING_KEYS: ${key_file} does not exist")
        endif()
        file(READ "${key_file}" pem)
        # A P-256 key's DER form begins the same for every key, and its base64 is 124 characters long.
        string(REGEX REPLACE "[ \t\r\n]" "" compact "${pem}")
        string(REGEX REPLACE "^-----BEGINPUBLICKEY-----(.*)-----ENDPUBLICKEY-----$" "\\1" body "${compact}")
        string(LENGTH "${body}" body_length)
        if(NOT body MATCHES "^MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE[A-Za-z0-9+/]+==$" OR NOT body_length EQUAL 124)
            message(FATAL_ERROR "LOOMI_SIGNING_KEYS: ${key_file} is not a P-256 public key in PEM form (openssl ec -pubout)")
        endif()
        if(compact IN_LIST known)
            set(public true)
            if(release)
                message(FATAL_ERROR "LOOMI_RELEASE_BUILD: LOOMI_SIGNING_KEYS names ${key_file}, a key of the tests "
                                    "whose private half is in this repository. Build with the public half of your "
                                    "own key (see docs/vendors.md).")
            endif()
        endif()
        string(REGEX REPLACE "\r?\n" "\\\\n" pem "${pem}")
        string(APPEND pems "    \"${pem}\",\n")
    endforeach()
    if(release AND NOT keys)
        message(FATAL_ERROR "LOOMI_RELEASE_BUILD: LOOMI_SIGNING_KEYS is empty; a build to ship installs only signed releases.")
    endif()
    set(${pems_out} "${pems}" PARENT_SCOPE)
    set(${public_out} ${public} PARENT_SCOPE)
endfunction()
