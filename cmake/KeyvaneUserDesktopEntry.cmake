# Run at install time by the user layout's rules (cmake/KeyvaneInstall.cmake): writes the menu
# entry with the program's full path under the install prefix, since ~/.local/bin is not always
# on the desktop's PATH, and installs it.
# Inputs: KEYVANE_DESKTOP_TEMPLATE, KEYVANE_DESKTOP_OUT (a scratch file in the build tree),
# KEYVANE_PROGRAM and KEYVANE_APPLICATIONS_DIR (both relative to the install prefix).

set(exec "${CMAKE_INSTALL_PREFIX}/${KEYVANE_PROGRAM}")
if(exec MATCHES "[\n\r\t]")
    message(FATAL_ERROR "cannot write a menu entry for a program path with a line break or tab: ${exec}")
endif()
if(NOT exec MATCHES "^[A-Za-z0-9_./+-]+$")
    # A quoted argument: \ before " ` $ \ inside the quotes, then every \ doubled again as the
    # entry's string escape; a % is written %% (field codes).
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
    string(REPLACE "\\" "\\\\" exec "${exec}")
    set(exec "\"${exec}\"")
endif()
string(REPLACE "%" "%%" exec "${exec}")

set(KEYVANE_DESKTOP_EXEC "${exec}")
configure_file("${KEYVANE_DESKTOP_TEMPLATE}" "${KEYVANE_DESKTOP_OUT}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${KEYVANE_APPLICATIONS_DIR}" TYPE FILE
    FILES "${KEYVANE_DESKTOP_OUT}")
