# Finds JUCE 8 for the build, in this order of preference:
#   1. KEYVANE_JUCE_DIR: an upstream JUCE checkout (macOS and Windows builds);
#   2. the private copy that scripts/setup.sh unpacks into the user's cache folder, with the
#      fixes in patches/juce applied (juce-8.0.6-patched-<hash of the patch files>);
#   3. a JUCE 8 installed on the system (found through CMake's package search).
# For a JUCE other than our patched copy, the configure step says which of our fixes it lacks.

set(KEYVANE_JUCE_DIR "" CACHE PATH "Upstream JUCE 8 checkout to build against (optional)")

# The fixes we carry, in the order they apply, and the name of the patched copy: the first 12
# hex digits of the SHA-256 of the lines "<sha256 of the file>  <file name>" (as scripts/setup.sh
# computes it).
file(GLOB _keyvane_patches RELATIVE "${CMAKE_CURRENT_LIST_DIR}/../patches/juce"
     "${CMAKE_CURRENT_LIST_DIR}/../patches/juce/*.patch")
list(SORT _keyvane_patches)
set(_keyvane_patch_lines "")
foreach(_name IN LISTS _keyvane_patches)
    file(SHA256 "${CMAKE_CURRENT_LIST_DIR}/../patches/juce/${_name}" _hash)
    string(APPEND _keyvane_patch_lines "${_hash}  ${_name}\n")
endforeach()
if(_keyvane_patches)
    string(SHA256 _keyvane_patches_id "${_keyvane_patch_lines}")
    string(SUBSTRING "${_keyvane_patches_id}" 0 12 _keyvane_patches_id)
else()
    set(_keyvane_patches_id none)
endif()
# Configure again when a patch changes, is added or removed.
set_property(DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${CMAKE_CURRENT_LIST_DIR}/../patches/juce")
foreach(_name IN LISTS _keyvane_patches)
    set_property(DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 "${CMAKE_CURRENT_LIST_DIR}/../patches/juce/${_name}")
endforeach()

# Says which of our fixes the JUCE modules in <modules_dir> lack: each patch names a marker
# ("# Marker: <text>") that it writes into the files it changes.
function(keyvane_report_juce_fixes modules_dir)
    set(_missing "")
    foreach(_name IN LISTS _keyvane_patches)
        set(_patch "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../patches/juce/${_name}")
        file(STRINGS "${_patch}" _marker_line REGEX "^# Marker: " LIMIT_COUNT 1)
        string(REGEX REPLACE "^# Marker: " "" _marker "${_marker_line}")
        file(STRINGS "${_patch}" _targets REGEX "^\\+\\+\\+ b/")
        set(_found FALSE)
        foreach(_target IN LISTS _targets)
            string(REGEX REPLACE "^\\+\\+\\+ b/" "" _file "${_target}")
            if(EXISTS "${modules_dir}/${_file}")
                file(STRINGS "${modules_dir}/${_file}" _hits REGEX "${_marker}" LIMIT_COUNT 1)
                if(_hits)
                    set(_found TRUE)
                endif()
            endif()
        endforeach()
        if(NOT _found)
            list(APPEND _missing "${_name}")
        endif()
    endforeach()
    if(_missing)
        list(LENGTH _missing _count)
        list(JOIN _missing "\n     " _shown)
        message(STATUS "Keyvane: this JUCE lacks ${_count} of the fixes in patches/juce (each file there says "
                       "what it mends; scripts/setup.sh applies them to its own copy):\n     ${_shown}")
    else()
        message(STATUS "Keyvane: this JUCE has all the fixes in patches/juce")
    endif()
endfunction()

if(KEYVANE_JUCE_DIR)
    if(NOT EXISTS "${KEYVANE_JUCE_DIR}/CMakeLists.txt")
        message(FATAL_ERROR "KEYVANE_JUCE_DIR='${KEYVANE_JUCE_DIR}' is not a JUCE checkout (no CMakeLists.txt)")
    endif()
    add_subdirectory("${KEYVANE_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
    message(STATUS "Keyvane: JUCE from checkout ${KEYVANE_JUCE_DIR}")
    keyvane_report_juce_fixes("${KEYVANE_JUCE_DIR}/modules")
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

# Debian's package accepts only an exact version request, so ask without one and check.
find_package(JUCE CONFIG QUIET HINTS "${_keyvane_patched}")
if(NOT JUCE_FOUND)
    message(FATAL_ERROR
        "JUCE 8 not found. Run scripts/setup.sh (it unpacks JUCE 8.0.6 and applies patches/juce into "
        "${_keyvane_patched}), or pass -DKEYVANE_JUCE_DIR=<JUCE checkout>.")
endif()
if(JUCE_VERSION VERSION_LESS 8 OR JUCE_VERSION VERSION_GREATER_EQUAL 9)
    message(FATAL_ERROR "JUCE ${JUCE_VERSION} found at ${JUCE_DIR}; Keyvane needs JUCE 8")
endif()
message(STATUS "Keyvane: JUCE ${JUCE_VERSION} from ${JUCE_DIR}")
keyvane_report_juce_fixes("${JUCE_MODULES_DIR}")
