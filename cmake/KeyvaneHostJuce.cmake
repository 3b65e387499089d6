# The JUCE modules of Keyvane's own hosts (the host check in tests/host and editor_cost in
# benchmarks/editor), compiled once into one static library. Both load built bundles through the
# framework's plug-in hosting; each compiling the modules on its own took as long as the
# plug-in's own build.
include_guard(GLOBAL)

add_library(keyvane_host_juce STATIC)
target_link_libraries(keyvane_host_juce
    PRIVATE
        juce::juce_audio_processors
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags)
# The modules are linked privately (their sources belong to this library alone), so the
# definitions and include folders they need are handed on by hand.
target_compile_definitions(keyvane_host_juce
    PUBLIC
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=1
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_STANDALONE_APPLICATION=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_REPORT_APP_USAGE=0
    INTERFACE
        $<TARGET_PROPERTY:keyvane_host_juce,COMPILE_DEFINITIONS>)
target_include_directories(keyvane_host_juce
    INTERFACE $<TARGET_PROPERTY:keyvane_host_juce,INCLUDE_DIRECTORIES>)
set_target_properties(keyvane_host_juce PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
# Debian's JUCE draws PNG and JPEG from the system's libraries (an upstream checkout builds its own).
if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_link_libraries(keyvane_host_juce PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()
# The LV2 libraries bundled with the framework call their callbacks through pointers of another
# function type (serd's sinks, for one), which clang's undefined-behaviour checks stop on. These
# are the host's copies; the plug-in's own code keeps every check.
if(KEYVANE_SANITIZE MATCHES "undefined" AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(keyvane_host_juce PRIVATE -fno-sanitize=function)
endif()
