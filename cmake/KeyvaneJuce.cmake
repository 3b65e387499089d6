# Finds JUCE 8 for the build, in this order of preference:
#   1. KEYVANE_JUCE_DIR: an upstream JUCE checkout (macOS and Windows builds);
#   2. a JUCE 8 installed on the system (found through CMake's package search);
#   3. the private copy that scripts/setup.sh unpacks into the user's cache folder.

set(KEYVANE_JUCE_DIR "" CACHE PATH "Upstream JUCE 8 checkout to build against (optional)")

if(KEYVANE_JUCE_DIR)
    if(NOT EXISTS "${KEYVANE_JUCE_DIR}/CMakeLists.txt")
        message(FATAL_ERROR "KEYVANE_JUCE_DIR='${KEYVANE_JUCE_DIR}' is not a JUCE checkout (no CMakeLists.txt)")
    endif()
    add_subdirectory("${KEYVANE_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
    message(STATUS "Keyvane: JUCE from checkout ${KEYVANE_JUCE_DIR}")
    return()
endif()

if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(_keyvane_cache "$ENV{XDG_CACHE_HOME}/keyvane")
else()
    set(_keyvane_cache "$ENV{HOME}/.cache/keyvane")
endif()

# Debian's package accepts only an exact version request, so ask without one and check.
find_package(JUCE CONFIG QUIET HINTS "${_keyvane_cache}/juce-8.0.6")
if(NOT JUCE_FOUND)
    message(FATAL_ERROR
        "JUCE 8 not found. Run scripts/setup.sh (it unpacks JUCE 8.0.6 into ${_keyvane_cache}), "
        "or pass -DKEYVANE_JUCE_DIR=<JUCE checkout>.")
endif()
if(JUCE_VERSION VERSION_LESS 8 OR JUCE_VERSION VERSION_GREATER_EQUAL 9)
    message(FATAL_ERROR "JUCE ${JUCE_VERSION} found at ${JUCE_DIR}; Keyvane needs JUCE 8")
endif()
message(STATUS "Keyvane: JUCE ${JUCE_VERSION} from ${JUCE_DIR}")
