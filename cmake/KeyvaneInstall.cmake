# Install rules and the Debian package (Linux only).
#
# Two layouts of the same files:
#   system (the default install, and the package):
#     cmake --install build/release [--prefix /usr/local] [--strip]
#       <prefix>/lib/vst3/Keyvane.vst3, <prefix>/lib/lv2/Keyvane.lv2, <prefix>/bin/keyvane,
#       <prefix>/share/applications/keyvane.desktop, <prefix>/share/icons/hicolor/*/apps/keyvane.*
#   user (only when asked for by name):
#     cmake --install build/release --component user --prefix "$HOME" [--strip]
#       ~/.vst3/Keyvane.vst3, ~/.lv2/Keyvane.lv2, ~/.local/bin/keyvane,
#       ~/.local/share/applications/keyvane.desktop, ~/.local/share/icons/hicolor/*/apps/keyvane.*
#     its desktop entry starts the program by its full path, since ~/.local/bin is not always
#     on the desktop's PATH.
# scripts/install.sh wraps both and can undo what it installed.
#
# The package: cpack --config build/release/CPackConfig.cmake -B build/release/package
#   gives keyvane_<VERSION>_amd64.deb with the system layout under /usr.

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()

include(GNUInstallDirs)

set(KEYVANE_ICON_SIZES 48 64 128 256)
set(KEYVANE_ICON_SVG "${CMAKE_CURRENT_SOURCE_DIR}/packaging/icons/keyvane.svg")

# Bitmap icons for desktops that do not draw SVG, rendered from the one drawing at build time.
find_program(KEYVANE_RSVG_CONVERT rsvg-convert)
set(keyvane_icon_pngs)
if(KEYVANE_RSVG_CONVERT)
    foreach(size IN LISTS KEYVANE_ICON_SIZES)
        set(png "${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}/keyvane.png")
        add_custom_command(OUTPUT "${png}"
            COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}"
            COMMAND "${KEYVANE_RSVG_CONVERT}" -w ${size} -h ${size} -o "${png}" "${KEYVANE_ICON_SVG}"
            DEPENDS "${KEYVANE_ICON_SVG}"
            COMMENT "Rendering the ${size}x${size} icon"
            VERBATIM)
        list(APPEND keyvane_icon_pngs "${png}")
    endforeach()
    add_custom_target(keyvane_icons ALL DEPENDS ${keyvane_icon_pngs})
else()
    message(STATUS "rsvg-convert not found: only the scalable icon is installed")
endif()

# keyvane_install_layout(<component> <vst3 dir> <lv2 dir> <bin dir> <data dir> [EXCLUDE_FROM_ALL])
# Directories are relative to the install prefix.
function(keyvane_install_layout component vst3_dir lv2_dir bin_dir data_dir)
    set(exclude ${ARGN})
    set(stripped)
    # Plug-in bundles: <format target> <folder> <its binary inside the installed bundle>
    foreach(bundle_spec IN ITEMS
            "Keyvane_VST3|${vst3_dir}|Keyvane.vst3/Contents/x86_64-linux/Keyvane.so"
            "Keyvane_LV2|${lv2_dir}|Keyvane.lv2/libKeyvane.so")
        string(REPLACE "|" ";" bundle_spec "${bundle_spec}")
        list(GET bundle_spec 0 format_target)
        list(GET bundle_spec 1 bundle_dir)
        list(GET bundle_spec 2 bundle_binary)
        if(TARGET ${format_target})
            get_target_property(bundle ${format_target} JUCE_PLUGIN_ARTEFACT_FILE)
            install(DIRECTORY "${bundle}" DESTINATION "${bundle_dir}" COMPONENT ${component} ${exclude})
            list(APPEND stripped "${bundle_dir}/${bundle_binary}")
        endif()
    endforeach()
    if(TARGET Keyvane_Standalone)
        install(PROGRAMS "$<TARGET_FILE:Keyvane_Standalone>" DESTINATION "${bin_dir}" RENAME keyvane
            COMPONENT ${component} ${exclude})
        list(APPEND stripped "${bin_dir}/keyvane")

        # The menu entry and its icon come with the application.
        if(component STREQUAL "user")
            install(CODE "
                set(KEYVANE_DESKTOP_TEMPLATE \"${CMAKE_CURRENT_SOURCE_DIR}/packaging/keyvane.desktop.in\")
                set(KEYVANE_DESKTOP_OUT \"${CMAKE_BINARY_DIR}/packaging/user/keyvane.desktop\")
                set(KEYVANE_PROGRAM \"${bin_dir}/keyvane\")
                set(KEYVANE_APPLICATIONS_DIR \"${data_dir}/applications\")
                include(\"${CMAKE_CURRENT_SOURCE_DIR}/cmake/KeyvaneUserDesktopEntry.cmake\")
                " COMPONENT ${component} ${exclude})
        else()
            install(FILES "${CMAKE_BINARY_DIR}/packaging/system/keyvane.desktop"
                DESTINATION "${data_dir}/applications" COMPONENT ${component} ${exclude})
        endif()
        install(FILES "${KEYVANE_ICON_SVG}" DESTINATION "${data_dir}/icons/hicolor/scalable/apps"
            COMPONENT ${component} ${exclude})
        foreach(png IN LISTS keyvane_icon_pngs)
            get_filename_component(size_dir "${png}" DIRECTORY)
            get_filename_component(size_dir "${size_dir}" NAME)
            install(FILES "${png}" DESTINATION "${data_dir}/icons/hicolor/${size_dir}/apps"
                COMPONENT ${component} ${exclude})
        endforeach()
    endif()

    # install(DIRECTORY) and install(PROGRAMS) are not stripped by --strip: strip the copies.
    if(stripped)
        install(CODE "
            if(CMAKE_INSTALL_DO_STRIP)
                foreach(f ${stripped})
                    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${f}\" RESULT_VARIABLE status)
                    if(NOT status EQUAL 0)
                        message(FATAL_ERROR \"could not strip \${f}\")
                    endif()
                endforeach()
            endif()
            " COMPONENT ${component} ${exclude})
    endif()
endfunction()

set(KEYVANE_DESKTOP_EXEC keyvane)
configure_file(packaging/keyvane.desktop.in "${CMAKE_BINARY_DIR}/packaging/system/keyvane.desktop" @ONLY)

keyvane_install_layout(system lib/vst3 lib/lv2 "${CMAKE_INSTALL_BINDIR}" "${CMAKE_INSTALL_DATAROOTDIR}")
keyvane_install_layout(user .vst3 .lv2 .local/bin .local/share EXCLUDE_FROM_ALL)

# ---- The Debian package -----------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME keyvane)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR Keyvane)
set(CPACK_PACKAGE_CONTACT "Keyvane <dev@keyvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MIDI companion plug-in for digital keyboards and pianos")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Keyvane runs in a digital audio workstation as a VST3 or LV2 plug-in, or on
its own as a desktop application, and shows the Keyvane web application in an
embedded web view. It selects tones on the keyboard (Bank Select and Program
Change), plays looping grooves locked to the host's tempo, talks to the
keyboard's own USB MIDI port and keeps the page's state in the host project.
It makes no sound: its product is MIDI.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KEYVANE_SITE_ORIGIN}")
set(CPACK_STRIP_FILES TRUE)
# Libraries linked at build time are found by dpkg-shlibdeps. Those opened while running are
# declared by hand, all by the names their runtime packages install: the web view opens
# WebKitGTK, JavaScriptCore, libsoup, GTK and GLib (libwebkit2gtk-4.1.so.0, ...; our JUCE is
# patched to use these names), JACK is opened as libjack.so.0 and X11 by versioned names.
# No development package: an editor that finds its web view's libraries missing says so.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libwebkit2gtk-4.1-0, libjavascriptcoregtk-4.1-0, libsoup-3.0-0, libgtk-3-0, libglib2.0-0, libjack-jackd2-0 | libjack0, libx11-6, libxext6, libxcursor1, libxinerama1, libxrender1, libxrandr2")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "jackd2")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
include(CPack)
