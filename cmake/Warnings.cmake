# Warnings for our own code only; JUCE's sources keep their own flags.
option (ZARNU_WERROR "Treat warnings in our own code as errors" ON)

set (ZARNU_WARNING_FLAGS
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
    -Woverloaded-virtual -Wnull-dereference -Wdouble-promotion -Wformat=2
    -Wno-missing-field-initializers
    $<$<BOOL:${ZARNU_WERROR}>:-Werror>)

# For targets made only of our code (tests, benchmarks, the web view helper).
add_library (zarnu_warnings INTERFACE)
target_compile_options (zarnu_warnings INTERFACE ${ZARNU_WARNING_FLAGS})

# The plug-in's target also compiles JUCE's module sources, so there the
# flags go on our source files alone.
function (zarnu_apply_warnings_to_sources)
    set_source_files_properties (${ARGN} PROPERTIES COMPILE_OPTIONS "${ZARNU_WARNING_FLAGS}")
endfunction ()
