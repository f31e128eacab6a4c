# The commit a build is made from and whether its tree differs from that
# commit, fixed when the build is configured. A tree that is not a git
# checkout of its own (an unpacked archive, even one inside another
# repository) is "unknown" and not dirty: nothing is known to differ.
function (zarnu_read_build_identity source_dir out_hash out_dirty)
    set (hash "unknown")
    set (dirty "false")

    find_package (Git QUIET)
    if (GIT_FOUND)
        execute_process (COMMAND "${GIT_EXECUTABLE}" rev-parse --show-toplevel
            WORKING_DIRECTORY "${source_dir}"
            RESULT_VARIABLE toplevel_result
            OUTPUT_VARIABLE toplevel
            OUTPUT_STRIP_TRAILING_WHITESPACE
            ERROR_QUIET)
        file (REAL_PATH "${source_dir}" source_real)
        if (toplevel_result EQUAL 0)
            file (REAL_PATH "${toplevel}" toplevel)
        endif ()

        if (toplevel_result EQUAL 0 AND toplevel STREQUAL source_real)
            execute_process (COMMAND "${GIT_EXECUTABLE}" rev-parse HEAD
                WORKING_DIRECTORY "${source_dir}"
                RESULT_VARIABLE head_result
                OUTPUT_VARIABLE head
                OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
            # A repository without a commit yet has no HEAD: still unknown.
            if (head_result EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
                set (hash "${head}")
                execute_process (COMMAND "${GIT_EXECUTABLE}" status --porcelain
                    WORKING_DIRECTORY "${source_dir}"
                    RESULT_VARIABLE status_result
                    OUTPUT_VARIABLE status
                    ERROR_QUIET)
                if (NOT status_result EQUAL 0 OR NOT status STREQUAL "")
                    set (dirty "true")
                endif ()
            endif ()
        endif ()
    endif ()

    set (${out_hash} "${hash}" PARENT_SCOPE)
    set (${out_dirty} "${dirty}" PARENT_SCOPE)
endfunction ()

# The header the code takes its version and identity from (core/BuildVersion.h).
# A commit or checkout moves HEAD, which is logged in the reflog: the build
# configures again then, so the hash stays the tree's.
function (zarnu_generate_build_version_header header)
    zarnu_read_build_identity ("${CMAKE_SOURCE_DIR}" ZARNU_BUILD_HASH ZARNU_BUILD_DIRTY)
    if (NOT ZARNU_BUILD_HASH STREQUAL "unknown")
        execute_process (COMMAND "${GIT_EXECUTABLE}" rev-parse --path-format=absolute --git-path logs/HEAD
            WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
            OUTPUT_VARIABLE head_log
            OUTPUT_STRIP_TRAILING_WHITESPACE
            ERROR_QUIET)
        if (EXISTS "${head_log}")
            set_property (DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${head_log}")
        endif ()
    endif ()
    message (STATUS "Zarnu build identity: ${PROJECT_VERSION}+${ZARNU_BUILD_HASH} (dirty=${ZARNU_BUILD_DIRTY})")
    configure_file ("${CMAKE_SOURCE_DIR}/cmake/BuildVersion.h.in" "${header}" @ONLY)
endfunction ()
