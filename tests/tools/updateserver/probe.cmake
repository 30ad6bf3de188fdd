cmake_minimum_required(VERSION 3.16)
# Runs the update server's check once: cmake -DSERVER=... -DRELEASE=ON|OFF
# -DMODULE=.../updateserver.cmake -P probe.cmake prints "built in: ADDRESS"
# when it passes; a refusal ends it with an error.
include(${MODULE})
loomi_update_server("${SERVER}" "${RELEASE}" server)
message(STATUS "built in: ${server}")
