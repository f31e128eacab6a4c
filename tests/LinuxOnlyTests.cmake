# Tests that mean something on Linux alone. They run on Linux as everywhere
# else, carry the label "linux-only" there too, and the windows test preset
# leaves that label out. README.md lists them with the same reasons.

# Programs that are not built for Windows at all (file names in tests/unit/).
set (ZARNU_LINUX_ONLY_PROGRAMS
    # X11: a private X server, XTest input.
    "PrivateXServerTest|XTestInputTest"
    # The web view helper's reader, built on GLib's JSON, and its wire over a
    # socket pair (the helper is Linux's).
    "|HeaderJsonTest|WireFormatTest"
    # Page keys sent to the host's X11 window, checked on a private X server.
    "|KeyForwardingTest")
string (JOIN "" ZARNU_LINUX_ONLY_PROGRAMS ${ZARNU_LINUX_ONLY_PROGRAMS})
# In tests/host/: the VST 3 SDK's Linux run loop (IRunLoop), shared by every
# view, as Linux hosts hand it out.
set (ZARNU_LINUX_ONLY_HOST_PROGRAMS "SharedRunLoopTest")

# Single tests, as regular expressions on "Suite.Test" names, each with its reason.
set (ZARNU_LINUX_ONLY_TESTS)

# Gives the label to the discovered tests of `target` whose names match; runs
# when CTest reads the test list, after GoogleTest's discovery script.
function (zarnu_label_linux_only_tests target)
    if (NOT ZARNU_LINUX_ONLY_TESTS)
        return ()
    endif ()
    set (script "${CMAKE_CURRENT_BINARY_DIR}/${target}_linux_only.cmake")
    string (JOIN "|" pattern ${ZARNU_LINUX_ONLY_TESTS})
    file (WRITE "${script}"
        "foreach (name IN LISTS ${target}_TESTS)\n"
        "    if (name MATCHES \"${pattern}\")\n"
        "        set_tests_properties (\"\${name}\" PROPERTIES LABELS \"${ARGN};linux-only\")\n"
        "    endif ()\n"
        "endforeach ()\n")
    set_property (DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction ()
