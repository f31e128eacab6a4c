# Warnings for our own code only; JUCE's sources keep their own flags.
option (ZARNU_WERROR "Treat warnings in our own code as errors" ON)

add_library (zarnu_warnings INTERFACE)
target_compile_options (zarnu_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
    -Woverloaded-virtual -Wnull-dereference -Wdouble-promotion -Wformat=2
    -Wno-missing-field-initializers
    $<$<BOOL:${ZARNU_WERROR}>:-Werror>)

# Our sources get the warnings; the JUCE module translation units that
# juce_add_plugin adds to the same target are marked to skip them.
function (zarnu_apply_warnings_to_sources)
    foreach (src IN LISTS ARGN)
        set_source_files_properties ("${src}" PROPERTIES COMPILE_OPTIONS
            "-Wall;-Wextra;-Wpedantic;-Wshadow;-Wnon-virtual-dtor;-Woverloaded-virtual;-Wdouble-promotion;-Wformat=2;-Wno-missing-field-initializers;$<$<BOOL:${ZARNU_WERROR}>:-Werror>")
    endforeach ()
endfunction ()
