# The fixes we carry for JUCE (patches/juce), and which of them a JUCE tree lacks.
#
# Included by KeyvaneJuce.cmake, or run on its own to print the report for any platform:
#   cmake -DKEYVANE_JUCE_MODULES=<modules dir> -DKEYVANE_PLATFORM=<linux|macos|windows> \
#         -P cmake/KeyvaneJuceFixes.cmake
#
# Each patch begins "# Marker: <text>" (written into the files it changes), then
# "# Platforms: <list>" (words of "all linux macos windows": where the fault it mends exists).

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    cmake_minimum_required(VERSION 3.22)
endif()

set(_keyvane_patch_dir "${CMAKE_CURRENT_LIST_DIR}/../patches/juce")

# The patches in the order they apply, and the name of the patched copy: the first 12 hex digits
# of the SHA-256 of the lines "<sha256 of the file>  <file name>" (as
# scripts/apply-juce-patches.py --id computes it).
file(GLOB _keyvane_patches RELATIVE "${_keyvane_patch_dir}" "${_keyvane_patch_dir}/*.patch")
list(SORT _keyvane_patches)
set(_keyvane_patch_lines "")
foreach(_name IN LISTS _keyvane_patches)
    file(SHA256 "${_keyvane_patch_dir}/${_name}" _hash)
    string(APPEND _keyvane_patch_lines "${_hash}  ${_name}\n")
endforeach()
if(_keyvane_patches)
    string(SHA256 _keyvane_patches_id "${_keyvane_patch_lines}")
    string(SUBSTRING "${_keyvane_patches_id}" 0 12 _keyvane_patches_id)
else()
    set(_keyvane_patches_id none)
endif()

# The platform word of the target system: linux, macos or windows (BSDs take the Linux fixes:
# they share its windowing, web view and network code).
function(keyvane_target_platform out)
    if(CMAKE_SYSTEM_NAME STREQUAL "Darwin")
        set(${out} macos PARENT_SCOPE)
    elseif(CMAKE_SYSTEM_NAME STREQUAL "Windows")
        set(${out} windows PARENT_SCOPE)
    else()
        set(${out} linux PARENT_SCOPE)
    endif()
endfunction()

# Says which of the fixes for <platform> the JUCE modules in <modules_dir> lack; fixes for other
# platforms are not counted (their files are not compiled there).
function(keyvane_report_juce_fixes modules_dir platform)
    set(_missing "")
    set(_needed 0)
    foreach(_name IN LISTS _keyvane_patches)
        set(_patch "${_keyvane_patch_dir}/${_name}")
        file(STRINGS "${_patch}" _marker_line REGEX "^# Marker: " LIMIT_COUNT 1)
        file(STRINGS "${_patch}" _platforms_line REGEX "^# Platforms: " LIMIT_COUNT 1)
        if(NOT _marker_line OR NOT _platforms_line)
            message(FATAL_ERROR "patches/juce/${_name}: its header needs '# Marker:' and '# Platforms:' lines")
        endif()
        string(REGEX REPLACE "^# Platforms: " "" _platforms "${_platforms_line}")
        separate_arguments(_platforms UNIX_COMMAND "${_platforms}")
        if(NOT "all" IN_LIST _platforms AND NOT platform IN_LIST _platforms)
            continue()
        endif()
        math(EXPR _needed "${_needed} + 1")
        string(REGEX REPLACE "^# Marker: " "" _marker "${_marker_line}")
        file(STRINGS "${_patch}" _targets REGEX "^\\+\\+\\+ b/")
        set(_found FALSE)
        foreach(_target IN LISTS _targets)
            string(REGEX REPLACE "^\\+\\+\\+ b/" "" _file "${_target}")
            if(EXISTS "${modules_dir}/${_file}")
                # The whole marker: "keyvane-fix: a" is not found in "keyvane-fix: a-b".
                file(STRINGS "${modules_dir}/${_file}" _hits REGEX "${_marker}([^-_a-zA-Z0-9]|$)" LIMIT_COUNT 1)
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
        message(STATUS "Keyvane: this JUCE lacks ${_count} of the ${_needed} fixes for ${platform} in patches/juce "
                       "(each file there says what it mends; scripts/setup.sh, or scripts/setup-macos.sh on a Mac, "
                       "applies them to its own copy):\n     ${_shown}")
    else()
        message(STATUS "Keyvane: this JUCE has all ${_needed} fixes for ${platform} in patches/juce")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(NOT KEYVANE_JUCE_MODULES OR NOT KEYVANE_PLATFORM)
        message(FATAL_ERROR "usage: cmake -DKEYVANE_JUCE_MODULES=<dir> -DKEYVANE_PLATFORM=<linux|macos|windows> "
                            "-P cmake/KeyvaneJuceFixes.cmake")
    endif()
    keyvane_report_juce_fixes("${KEYVANE_JUCE_MODULES}" "${KEYVANE_PLATFORM}")
endif()
