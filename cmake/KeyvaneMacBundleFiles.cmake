# On a machine that is not a Mac, with -DKEYVANE_MACOS_BUNDLE_FILES=ON: writes the Info.plist
# and the entitlements that JUCE makes for the macOS bundles (Standalone, VST3, AU), and the
# application icon, from the plug-in's settings, with JUCE's own tool (juceaide), into <build>/macos-bundle/<format>/.
# The test command checks their keys there (tests/macos/check-bundle.py). On a Mac JUCE writes
# the same files into the bundles itself.

option(KEYVANE_MACOS_BUNDLE_FILES "Write the macOS bundles' Info.plist and entitlements (for checking them off a Mac)" OFF)

if(KEYVANE_MACOS_BUNDLE_FILES AND NOT APPLE)
    # JUCE's own steps for its Apple bundles (extras/Build/CMake/JUCEUtils.cmake), run here by hand.
    get_target_property(_keyvane_icon Keyvane JUCE_ICON_BIG)
    if(_keyvane_icon)
        _juce_execute_juceaide(macicon "${CMAKE_BINARY_DIR}/macos-bundle/Icon.icns" "${_keyvane_icon}")
        set_target_properties(Keyvane PROPERTIES JUCE_ICON_FILE "${CMAKE_BINARY_DIR}/macos-bundle/Icon.icns")
    endif()
    _juce_write_configure_time_info(Keyvane)
    get_target_property(_keyvane_info_file Keyvane JUCE_INFO_FILE)
    foreach(_entry IN ITEMS "Standalone|Standalone Plugin" "VST3|VST3" "AU|AU")
        string(REPLACE "|" ";" _entry "${_entry}")
        list(GET _entry 0 _format)
        list(GET _entry 1 _kind)
        set(_dir "${CMAKE_BINARY_DIR}/macos-bundle/${_format}")
        file(MAKE_DIRECTORY "${_dir}")
        _juce_execute_juceaide(plist "${_kind}" "${_keyvane_info_file}" "${_dir}/Info.plist")
        _juce_execute_juceaide(entitlements "${_kind}" "${_keyvane_info_file}" "${_dir}/Keyvane.entitlements")
    endforeach()
    message(STATUS "Keyvane: macOS Info.plist and entitlements written to ${CMAKE_BINARY_DIR}/macos-bundle")
endif()
