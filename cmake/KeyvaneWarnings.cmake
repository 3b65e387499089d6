# Strict warnings for Keyvane's own source files (JUCE's module sources share the
# same targets and keep the framework's own settings).
set(KEYVANE_WARNING_FLAGS
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wconversion -Wsign-conversion -Wcast-align -Wnull-dereference -Wformat=2 -Wunused)
if(KEYVANE_WERROR)
    list(APPEND KEYVANE_WARNING_FLAGS -Werror)
endif()

function(keyvane_warnings)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${KEYVANE_WARNING_FLAGS})
endfunction()
