# Finds JUCE 8 for the build, in this order of preference:
#   1. KEYVANE_JUCE_DIR: a JUCE checkout of your own (Windows builds, experiments);
#   2. the private copy with the fixes in patches/juce applied, in the user's cache folder
#      (juce-8.0.6-patched-<hash of the patch files>): Debian's unpacked JUCE from
#      scripts/setup.sh on Linux, an upstream 8.0.6 checkout from scripts/setup-macos.sh on a Mac;
#   3. a JUCE 8 installed on the system (found through CMake's package search).
# For a JUCE other than our patched copy, the configure step says which of our fixes it lacks.

set(KEYVANE_JUCE_DIR "" CACHE PATH "Upstream JUCE 8 checkout to build against (optional)")

include("${CMAKE_CURRENT_LIST_DIR}/KeyvaneJuceFixes.cmake")
keyvane_target_platform(KEYVANE_PLATFORM)

# Configure again when a patch changes, is added or removed.
set_property(DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${CMAKE_CURRENT_LIST_DIR}/../patches/juce")
foreach(_name IN LISTS _keyvane_patches)
    set_property(DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 "${CMAKE_CURRENT_LIST_DIR}/../patches/juce/${_name}")
endforeach()

if(KEYVANE_JUCE_DIR)
    if(NOT EXISTS "${KEYVANE_JUCE_DIR}/CMakeLists.txt")
        message(FATAL_ERROR "KEYVANE_JUCE_DIR='${KEYVANE_JUCE_DIR}' is not a JUCE checkout (no CMakeLists.txt)")
    endif()
    add_subdirectory("${KEYVANE_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
    message(STATUS "Keyvane: JUCE from checkout ${KEYVANE_JUCE_DIR}")
    keyvane_report_juce_fixes("${KEYVANE_JUCE_DIR}/modules" ${KEYVANE_PLATFORM})
    return()
endif()

if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(_keyvane_cache "$ENV{XDG_CACHE_HOME}/keyvane")
else()
    set(_keyvane_cache "$ENV{HOME}/.cache/keyvane")
endif()
set(_keyvane_patched "${_keyvane_cache}/juce-8.0.6-patched-${_keyvane_patches_id}")

# A build folder remembers the JUCE it found; one that found another copy of ours (before the
# patches changed) looks again.
if(JUCE_DIR AND JUCE_DIR MATCHES "^${_keyvane_cache}/juce-8\\.0\\.6" AND
   NOT JUCE_DIR MATCHES "^${_keyvane_patched}/")
    unset(JUCE_DIR CACHE)
endif()

# scripts/setup-macos.sh's copy is a source tree, built with the project.
if(EXISTS "${_keyvane_patched}/CMakeLists.txt")
    add_subdirectory("${_keyvane_patched}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
    message(STATUS "Keyvane: JUCE 8.0.6 checkout from ${_keyvane_patched}")
    keyvane_report_juce_fixes("${_keyvane_patched}/modules" ${KEYVANE_PLATFORM})
    return()
endif()

# Debian's package accepts only an exact version request, so ask without one and check.
find_package(JUCE CONFIG QUIET HINTS "${_keyvane_patched}")
if(NOT JUCE_FOUND)
    message(FATAL_ERROR
        "JUCE 8 not found. Run scripts/setup.sh (Linux) or scripts/setup-macos.sh (macOS): each obtains "
        "JUCE 8.0.6 and applies patches/juce into ${_keyvane_patched}. Or pass -DKEYVANE_JUCE_DIR=<JUCE checkout>.")
endif()
if(JUCE_VERSION VERSION_LESS 8 OR JUCE_VERSION VERSION_GREATER_EQUAL 9)
    message(FATAL_ERROR "JUCE ${JUCE_VERSION} found at ${JUCE_DIR}; Keyvane needs JUCE 8")
endif()
message(STATUS "Keyvane: JUCE ${JUCE_VERSION} from ${JUCE_DIR}")
keyvane_report_juce_fixes("${JUCE_MODULES_DIR}" ${KEYVANE_PLATFORM})
