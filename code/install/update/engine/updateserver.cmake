# loomi_update_server(SERVER RELEASE OUT): the update server's address
# built into the updater, from LOOMI_UPDATE_SERVER (SERVER) into OUT.
# - A build to ship (RELEASE) must name it: the stand-in that other builds
#   take would send every installation to a server its vendor may not run.
# - A build to ship on plain http:// is warned about: the signature keeps
#   what is installed safe, but not private, and the survey's answers not
#   from being changed on the way.
# - Whatever is named must be an http:// or https:// address ending in "/",
#   as the updater joins its pages to it.
function(loomi_update_server server release out)
    if(server STREQUAL "")
        if(release)
            message(FATAL_ERROR "LOOMI_RELEASE_BUILD: LOOMI_UPDATE_SERVER is not set; a build to ship names its "
                                "update server (-DLOOMI_UPDATE_SERVER=https://updates.example.com/)")
        endif()
        set(server "http://update.velquist.com/")
    elseif(NOT server MATCHES "^https?://[^/?#]+/([^?#]*/)?$")
        message(FATAL_ERROR "LOOMI_UPDATE_SERVER: \"${server}\" is not an http:// or https:// address ending in \"/\"")
    endif()
    if(release AND server MATCHES "^http://")
        message(WARNING "LOOMI_RELEASE_BUILD: the update server ${server} is plain HTTP: what is installed stays "
                        "signed, but anyone on the way sees it, and may change the survey's answers; serve "
                        "HTTPS and name it https://")
    endif()
    set(${out} "${server}" PARENT_SCOPE)
endfunction()
