# The plug-in: JUCE's shared-code target "ZarnuPlugin" holds all of our code and
# the JUCE modules; the VST 3 bundle, the Standalone app, the tests and the
# benchmarks all link it, so nothing is compiled twice.

juce_add_plugin (ZarnuPlugin
    COMPANY_NAME "Zarnu"
    PRODUCT_NAME "Zarnu Plugin"
    VERSION 1.0.18
    BUNDLE_ID "com.zarnu.plugin"
    PLUGIN_MANUFACTURER_CODE Zarn
    PLUGIN_CODE Zrnp
    FORMATS VST3 Standalone
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    VST3_CATEGORIES Fx
    COPY_PLUGIN_AFTER_BUILD FALSE)

file (GLOB_RECURSE ZARNU_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/source/*.cpp"
    "${CMAKE_SOURCE_DIR}/source/*.h")
# Separate executables and Windows-only code are not part of the shared code.
list (FILTER ZARNU_SOURCES EXCLUDE REGEX "/source/webview/helper/")
list (FILTER ZARNU_SOURCES EXCLUDE REGEX "/source/platform/windows/")

target_sources (ZarnuPlugin PRIVATE ${ZARNU_SOURCES})
zarnu_apply_warnings_to_sources (${ZARNU_SOURCES})
target_include_directories (ZarnuPlugin PUBLIC "${CMAKE_SOURCE_DIR}/source")

# JUCE's headers are treated as system headers inside our translation units so
# that our warning flags judge our code only.
target_compile_options (ZarnuPlugin PUBLIC "-isystem${JUCE_MODULES_DIR}")

target_compile_definitions (ZarnuPlugin PUBLIC ${ZARNU_JUCE_DEFINITIONS})

target_link_libraries (ZarnuPlugin
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_gui_extra
        juce::juce_dsp
    PUBLIC
        juce::juce_recommended_config_flags
        ${ZARNU_SYSTEM_LIBRARIES}
        PkgConfig::SODIUM
        PkgConfig::LIBSECRET)

# The bundle carries the page and the free tracks next to the module.
set (ZARNU_VST3_BUNDLE "$<TARGET_FILE_DIR:ZarnuPlugin_VST3>/../..")
add_custom_command (TARGET ZarnuPlugin_VST3 POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory "${ZARNU_VST3_BUNDLE}/Contents/Resources"
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${ZARNU_VST3_BUNDLE}/Contents/Resources/ui" "${ZARNU_VST3_BUNDLE}/Contents/Resources/free-tracks"
    COMMAND ${CMAKE_COMMAND} -E copy_directory "${CMAKE_SOURCE_DIR}/Resources/ui" "${ZARNU_VST3_BUNDLE}/Contents/Resources/ui"
    COMMAND ${CMAKE_COMMAND} -E copy_directory "${CMAKE_SOURCE_DIR}/Resources/free-tracks" "${ZARNU_VST3_BUNDLE}/Contents/Resources/free-tracks"
    VERBATIM)

# Where the built bundle lands, for the host tests.
set (ZARNU_VST3_BUNDLE_PATH "${CMAKE_BINARY_DIR}/ZarnuPlugin_artefacts/$<CONFIG>/VST3/Zarnu Plugin.vst3")

# The Standalone app finds the same folders one level above its executable.
set (ZARNU_STANDALONE_RESOURCES "$<TARGET_FILE_DIR:ZarnuPlugin_Standalone>/../Resources")
add_custom_command (TARGET ZarnuPlugin_Standalone POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${ZARNU_STANDALONE_RESOURCES}/ui" "${ZARNU_STANDALONE_RESOURCES}/free-tracks"
    COMMAND ${CMAKE_COMMAND} -E copy_directory "${CMAKE_SOURCE_DIR}/Resources/ui" "${ZARNU_STANDALONE_RESOURCES}/ui"
    COMMAND ${CMAKE_COMMAND} -E copy_directory "${CMAKE_SOURCE_DIR}/Resources/free-tracks" "${ZARNU_STANDALONE_RESOURCES}/free-tracks"
    VERBATIM)
