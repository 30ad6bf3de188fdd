cmake_minimum_required(VERSION 3.16)
# Runs the signing keys' check once: cmake -DKEYS=... -DRELEASE=ON|OFF
# -DREPOSITORY_KEYS=... -DMODULE=.../signingkeys.cmake -P probe.cmake
# prints "public: true|false" when it passes; a refusal ends it with an error.
include(${MODULE})
loomi_signing_keys("${KEYS}" "${RELEASE}" "${REPOSITORY_KEYS}" pems public)
message(STATUS "public: ${public}")
