# libFuzzer harnesses, one per parser of outside input. Built by the "fuzz"
# preset (clang 14) as a tree of their own: the folders of source/ that the
# harnesses reach and the JUCE modules those need, nothing of the plug-in's
# window or audio side. Included from the top-level CMakeLists.txt (not added
# as a subdirectory) so that the per-file settings made there apply here too.
#
# A new harness is one line at the bottom, zarnu_add_fuzzer (Name), with
# Name.cpp beside this file, its seeds in corpus/Name/ and its dictionary in
# dict/Name.dict. A parser in a folder not listed below: add the folder, and
# the JUCE module its code needs.

if (NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message (FATAL_ERROR "The fuzz harnesses need clang (libFuzzer): use the fuzz preset")
endif ()

set (ZARNU_FUZZ_DIR "${CMAKE_CURRENT_LIST_DIR}")
set (ZARNU_FUZZ_SOURCE_FOLDERS core platform json diagnostics settings library net web bridge)
set (ZARNU_FUZZ_JUCE_MODULES juce::juce_core juce::juce_events juce::juce_data_structures juce::juce_graphics
                             juce::juce_gui_basics juce::juce_audio_basics juce::juce_audio_formats)
# Of the renders folder only the body decoders, their limits, the render
# selection the bridge reads a play request with and the kept samples' coding:
# the cache, the prefetcher and the rate conversion are left out.
set (ZARNU_FUZZ_EXTRA_SOURCES "${CMAKE_SOURCE_DIR}/source/renders/RenderDecoder.cpp"
                              "${CMAKE_SOURCE_DIR}/source/renders/RenderSelection.cpp"
                              "${CMAKE_SOURCE_DIR}/source/renders/CachedTrackDecoder.cpp"
                              "${CMAKE_SOURCE_DIR}/source/renders/RenderLimits.cpp"
                              "${CMAKE_SOURCE_DIR}/source/renders/CompactSamples.cpp")

# Runs per harness in the test command's smoke run: seconds, not a search.
set (ZARNU_FUZZ_SMOKE_RUNS 4000 CACHE STRING "libFuzzer runs per harness in the smoke test")

# Everything here, JUCE included, is instrumented for coverage and checked by
# ASan and UBSan; any undefined behaviour stops the run with a report.
add_compile_options (-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                     -fno-omit-frame-pointer)
add_link_options (-fsanitize=address,undefined)

set (ZARNU_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
include ("${CMAKE_SOURCE_DIR}/cmake/BuildIdentity.cmake")
zarnu_generate_build_version_header ("${ZARNU_GENERATED_DIR}/core/BuildVersion.h")

set (ZARNU_FUZZ_SOURCES)
foreach (folder IN LISTS ZARNU_FUZZ_SOURCE_FOLDERS)
    file (GLOB folder_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/source/${folder}/*.cpp")
    list (APPEND ZARNU_FUZZ_SOURCES ${folder_sources})
endforeach ()
list (APPEND ZARNU_FUZZ_SOURCES ${ZARNU_FUZZ_EXTRA_SOURCES})

# Our code and the JUCE modules, compiled once for every harness. The modules
# are linked privately so that their sources are not compiled again into each
# harness; what their headers need is passed on by hand.
add_library (zarnu_fuzz_code STATIC ${ZARNU_FUZZ_SOURCES})
zarnu_apply_warnings_to_sources (${ZARNU_FUZZ_SOURCES})
target_include_directories (zarnu_fuzz_code PUBLIC "${CMAKE_SOURCE_DIR}/source" "${ZARNU_GENERATED_DIR}"
                                                   "${ZARNU_FUZZ_DIR}")
target_compile_options (zarnu_fuzz_code PUBLIC "-isystem${JUCE_MODULES_DIR}")
target_compile_definitions (zarnu_fuzz_code PUBLIC ${ZARNU_JUCE_DEFINITIONS} JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
                                                   JUCE_STANDALONE_APPLICATION=1)
foreach (module IN LISTS ZARNU_FUZZ_JUCE_MODULES)
    string (REPLACE "juce::" "" module_name "${module}")
    target_compile_definitions (zarnu_fuzz_code PUBLIC JUCE_MODULE_AVAILABLE_${module_name}=1)
endforeach ()
target_link_libraries (zarnu_fuzz_code
    PRIVATE ${ZARNU_FUZZ_JUCE_MODULES}
    PUBLIC ${ZARNU_SYSTEM_LIBRARIES} PkgConfig::SODIUM PkgConfig::LIBSECRET
           juce::pkgconfig_JUCE_IMG_LINUX_DEPS) # Debian's juce_graphics uses the system libpng and libjpeg

pkg_check_modules (FUZZ_JSON_GLIB REQUIRED IMPORTED_TARGET json-glib-1.0)

# zarnu_add_fuzzer (Name [RUNS n] [MAX_LEN bytes] [SOURCES extra.cpp...] [LIBRARIES target...])
#   builds fuzz_Name from Name.cpp and registers its smoke run with CTest
#   (label "fuzz"): ZARNU_FUZZ_SMOKE_RUNS inputs (or n, for a harness whose
#   inputs take long) of up to 4096 bytes (or MAX_LEN) mutated from
#   corpus/Name with dict/Name.dict. New inputs it finds go to a scratch corpus in the build
#   tree, never into the committed one; a crash leaves its input in
#   build/fuzz/artefacts/.
function (zarnu_add_fuzzer name)
    cmake_parse_arguments (PARSE_ARGV 1 FUZZER "" "RUNS;MAX_LEN" "SOURCES;LIBRARIES")
    if (NOT FUZZER_RUNS)
        set (FUZZER_RUNS ${ZARNU_FUZZ_SMOKE_RUNS})
    endif ()
    if (NOT FUZZER_MAX_LEN)
        set (FUZZER_MAX_LEN 4096)
    endif ()
    add_executable (fuzz_${name} "${ZARNU_FUZZ_DIR}/${name}.cpp" ${FUZZER_SOURCES})
    target_link_libraries (fuzz_${name} PRIVATE zarnu_fuzz_code zarnu_warnings ${FUZZER_LIBRARIES})
    target_link_options (fuzz_${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties (fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests/fuzz")

    set (scratch "${CMAKE_BINARY_DIR}/scratch-corpus/${name}")
    set (artefacts "${CMAKE_BINARY_DIR}/artefacts/")
    file (MAKE_DIRECTORY "${scratch}" "${artefacts}")
    add_test (NAME fuzz_${name}
              COMMAND fuzz_${name} -runs=${FUZZER_RUNS} -seed=1 -max_len=${FUZZER_MAX_LEN} -timeout=20 -rss_limit_mb=2048
                      -dict=${ZARNU_FUZZ_DIR}/dict/${name}.dict -artifact_prefix=${artefacts}
                      "${scratch}" "${ZARNU_FUZZ_DIR}/corpus/${name}")
    set_tests_properties (fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction ()

zarnu_add_fuzzer (JsonReader)
zarnu_add_fuzzer (SettingsFile)
zarnu_add_fuzzer (TokenText)
zarnu_add_fuzzer (PageMessage)
zarnu_add_fuzzer (ResourcePath)
zarnu_add_fuzzer (WireFrames SOURCES "${CMAKE_SOURCE_DIR}/source/webview/helper/HeaderJson.cpp"
                  LIBRARIES PkgConfig::FUZZ_JSON_GLIB)
zarnu_add_fuzzer (LogLine)
zarnu_add_fuzzer (LibraryNames)
zarnu_add_fuzzer (ClipPatcher)
zarnu_add_fuzzer (PackEntries SOURCES "${CMAKE_SOURCE_DIR}/tests/support/ZipArchiveWriter.cpp")
target_include_directories (fuzz_PackEntries PRIVATE "${CMAKE_SOURCE_DIR}/tests")
# Render bodies decode whole, up to ten minutes of audio each: fewer runs. A
# frame may be kilobytes wide (one of 6,000 bytes made the readers spin), so
# bodies may be longer than elsewhere.
zarnu_add_fuzzer (RenderBody RUNS 400 MAX_LEN 16384)
zarnu_add_fuzzer (TrackEntry)
# Codes and decodes up to three blocks of several channels per input: fewer runs.
zarnu_add_fuzzer (CompactSamples RUNS 2000 MAX_LEN 2048)
