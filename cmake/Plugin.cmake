# The plug-in: JUCE's shared-code target "ZarnuPlugin" holds all of our code and
# the JUCE modules; the VST 3 bundle, the Standalone app, the tests and the
# benchmarks all link it, so nothing is compiled twice.

juce_add_plugin (ZarnuPlugin
    COMPANY_NAME "Zarnu"
    PRODUCT_NAME "Zarnu Plugin"
    VERSION ${PROJECT_VERSION}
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

# The VST 3 wrapper with the fixes JUCE 7.0.5 lacks.
include (cmake/PatchedVst3Wrapper.cmake)

file (GLOB_RECURSE ZARNU_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/source/*.cpp"
    "${CMAKE_SOURCE_DIR}/source/*.h")
# Separate executables and each system's own code are chosen apart from the
# shared code (cmake/PlatformSources.cmake).
list (FILTER ZARNU_SOURCES EXCLUDE REGEX "/source/webview/helper/")
include (cmake/PlatformSources.cmake)

target_sources (ZarnuPlugin PRIVATE ${ZARNU_SOURCES})
zarnu_apply_warnings_to_sources (${ZARNU_SOURCES})
# The version written once, in project(), and the commit the tree is at reach
# the code as a generated header.
include (cmake/BuildIdentity.cmake)
set (ZARNU_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
zarnu_generate_build_version_header ("${ZARNU_GENERATED_DIR}/core/BuildVersion.h")

target_include_directories (ZarnuPlugin PUBLIC "${CMAKE_SOURCE_DIR}/source" "${ZARNU_GENERATED_DIR}")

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
        $<$<NOT:$<PLATFORM_ID:Windows>>:PkgConfig::LIBSECRET>
        PkgConfig::RUBBERBAND
        PkgConfig::SOXR
        ${ZARNU_WINDOWS_LIBRARIES})

# The bundle carries the page and the free tracks next to the module, and the
# Standalone app finds the same folders one level above its executable. They
# are copied afresh on every build so that an edited page is never stale.
set (ZARNU_ARTEFACTS "${CMAKE_BINARY_DIR}/ZarnuPlugin_artefacts/$<CONFIG>")
set (ZARNU_RESOURCE_TARGETS
    "${ZARNU_ARTEFACTS}/VST3/Zarnu Plugin.vst3/Contents/Resources"
    "${ZARNU_ARTEFACTS}/Resources")
set (ZARNU_COPY_RESOURCES)
foreach (destination IN LISTS ZARNU_RESOURCE_TARGETS)
    list (APPEND ZARNU_COPY_RESOURCES
        COMMAND ${CMAKE_COMMAND} -E rm -rf "${destination}/ui" "${destination}/free-tracks"
        COMMAND ${CMAKE_COMMAND} -E copy_directory "${CMAKE_SOURCE_DIR}/Resources/ui" "${destination}/ui"
        COMMAND ${CMAKE_COMMAND} -E copy_directory "${CMAKE_SOURCE_DIR}/Resources/free-tracks" "${destination}/free-tracks")
endforeach ()
add_custom_target (zarnu_resources ALL ${ZARNU_COPY_RESOURCES} VERBATIM)
add_dependencies (ZarnuPlugin_VST3 zarnu_resources)
add_dependencies (ZarnuPlugin_Standalone zarnu_resources)

# Where the built bundle lands, for the host tests.
set (ZARNU_VST3_BUNDLE_PATH "${CMAKE_BINARY_DIR}/ZarnuPlugin_artefacts/$<CONFIG>/VST3/Zarnu Plugin.vst3")

