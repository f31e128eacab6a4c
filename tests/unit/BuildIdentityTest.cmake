# The build identity read from a source tree: run with
#   cmake -D SOURCE_ROOT=<repository> -D WORK_DIR=<scratch folder> -P BuildIdentityTest.cmake
# Trees without git, a fresh repository, a clean commit and an edited file.
include ("${SOURCE_ROOT}/cmake/BuildIdentity.cmake")
find_package (Git REQUIRED)

set (failures 0)
macro (expect_identity tree expected_hash expected_dirty label)
    zarnu_read_build_identity ("${tree}" hash dirty)
    if (NOT hash STREQUAL "${expected_hash}" OR NOT dirty STREQUAL "${expected_dirty}")
        message (SEND_ERROR "${label}: got ${hash} dirty=${dirty}, expected ${expected_hash} dirty=${expected_dirty}")
        math (EXPR failures "${failures} + 1")
    endif ()
endmacro ()

macro (git tree)
    execute_process (COMMAND "${GIT_EXECUTABLE}" -c user.name=Test -c user.email=test@example.invalid
                             -c init.defaultBranch=main -c commit.gpgsign=false ${ARGN}
        WORKING_DIRECTORY "${tree}" RESULT_VARIABLE git_result OUTPUT_QUIET ERROR_QUIET)
    if (NOT git_result EQUAL 0)
        message (FATAL_ERROR "git ${ARGN} failed in ${tree}")
    endif ()
endmacro ()

file (REMOVE_RECURSE "${WORK_DIR}")

# An unpacked archive: no git at all.
set (archive "${WORK_DIR}/archive")
file (WRITE "${archive}/CMakeLists.txt" "project (x)\n")
expect_identity ("${archive}" "unknown" "false" "tree without git")

# A repository without a commit has no HEAD yet.
set (repo "${WORK_DIR}/repo")
file (WRITE "${repo}/CMakeLists.txt" "project (x)\n")
git ("${repo}" init -q)
expect_identity ("${repo}" "unknown" "false" "repository without a commit")

git ("${repo}" add CMakeLists.txt)
git ("${repo}" commit -q -m first)
execute_process (COMMAND "${GIT_EXECUTABLE}" rev-parse HEAD WORKING_DIRECTORY "${repo}"
    OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE)
expect_identity ("${repo}" "${head}" "false" "clean checkout")

file (APPEND "${repo}/CMakeLists.txt" "# edited\n")
expect_identity ("${repo}" "${head}" "true" "edited tracked file")
git ("${repo}" checkout -q -- CMakeLists.txt)
file (WRITE "${repo}/new.txt" "new\n")
expect_identity ("${repo}" "${head}" "true" "new file")
file (REMOVE "${repo}/new.txt")

# A folder inside a repository without a checkout of its own (the archive
# unpacked into someone's project) is not that repository's commit.
file (WRITE "${repo}/vendor/zarnu/CMakeLists.txt" "project (x)\n")
git ("${repo}" add vendor)
git ("${repo}" commit -q -m vendor)
expect_identity ("${repo}/vendor/zarnu" "unknown" "false" "folder inside another repository")

file (REMOVE_RECURSE "${WORK_DIR}")
if (failures GREATER 0)
    message (FATAL_ERROR "${failures} build identity case(s) failed")
endif ()
