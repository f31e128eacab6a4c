# The VST 3 bundle compiles a patched copy of JUCE's VST 3 wrapper in place of
# the module's own (the framework stays Debian's). The patches live in
# cmake/patches/, each saying why; the configure step fails if one no longer
# applies, so a JUCE update cannot drop a fix unnoticed.

set (ZARNU_VST3_WRAPPER_PATCHES
    "${CMAKE_SOURCE_DIR}/cmake/patches/juce_VST3_Wrapper-shared-run-loop.patch"
    "${CMAKE_SOURCE_DIR}/cmake/patches/juce_VST3_Wrapper-module-exit.patch")

function (zarnu_use_patched_vst3_wrapper)
    set (client "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
    set (module_source "${client}/juce_audio_plugin_client_VST3.cpp")
    set (original "${client}/VST3/juce_VST3_Wrapper.cpp")
    set (work "${CMAKE_BINARY_DIR}/juce-patched")
    set (patched "${work}/juce_VST3_Wrapper.cpp")

    find_program (ZARNU_PATCH_EXECUTABLE patch REQUIRED)
    set_property (DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        "${original}" ${ZARNU_VST3_WRAPPER_PATCHES})

    # Debian ships the file with CR LF line ends; the patches are written with LF.
    file (READ "${original}" text)
    string (REPLACE "\r\n" "\n" text "${text}")
    file (WRITE "${work}/staging/juce_VST3_Wrapper.cpp" "${text}")

    foreach (patch_file IN LISTS ZARNU_VST3_WRAPPER_PATCHES)
        execute_process (
            COMMAND "${ZARNU_PATCH_EXECUTABLE}" --batch --forward --fuzz=0 --reject-file=- --no-backup-if-mismatch
                    "${work}/staging/juce_VST3_Wrapper.cpp" "${patch_file}"
            RESULT_VARIABLE failed
            OUTPUT_VARIABLE output
            ERROR_VARIABLE output)
        if (failed)
            message (FATAL_ERROR "${patch_file} no longer applies to ${original}:\n${output}"
                                 "Check whether this JUCE still has the fault the patch describes, then update or drop the patch.")
        endif ()
    endforeach ()
    # Unchanged output keeps its time stamp, so reconfiguring rebuilds nothing.
    file (COPY_FILE "${work}/staging/juce_VST3_Wrapper.cpp" "${patched}" ONLY_IF_DIFFERENT)

    get_target_property (sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    list (FIND sources "${module_source}" at)
    if (at EQUAL -1)
        message (FATAL_ERROR "JUCE's VST 3 client no longer lists ${module_source}; the patched wrapper cannot replace it")
    endif ()
    list (REMOVE_AT sources ${at})
    list (INSERT sources ${at} "${patched}")
    set_property (TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${sources}")

    # The copy's quoted includes ("../utility/...") resolve in the module's own folder.
    set_source_files_properties ("${patched}" PROPERTIES COMPILE_OPTIONS "-iquote${client}/VST3")
endfunction ()

zarnu_use_patched_vst3_wrapper ()
