# Tests that mean something on Linux alone. They run on Linux as everywhere
# else, carry the label "linux-only" there too, and the windows test preset
# leaves that label out. README.md lists them with the same reasons.

# Programs that are not built for Windows at all (file names in tests/unit/).
set (ZARNU_LINUX_ONLY_PROGRAMS
    # X11: a private X server, XTest input.
    "PrivateXServerTest|XTestInputTest"
    # The web view helper's reader, built on GLib's JSON, and its wire over a
    # socket pair (the helper is Linux's).
    "|HeaderJsonTest|WireFormatTest|HelperConnectionTest"
    # Page keys sent to the host's X11 window, checked on a private X server.
    "|KeyForwardingTest")
string (JOIN "" ZARNU_LINUX_ONLY_PROGRAMS ${ZARNU_LINUX_ONLY_PROGRAMS})
# In tests/host/: the VST 3 SDK's Linux run loop (IRunLoop), shared by every
# view, as Linux hosts hand it out.
set (ZARNU_LINUX_ONLY_HOST_PROGRAMS "SharedRunLoopTest")

# Single tests, as regular expressions on "Suite.Test" names, each with its
# reason. Those marked (not built) are left out of the Windows build as well.
set (ZARNU_LINUX_ONLY_TESTS
    # Symbolic links, which wine cannot make (the fixture of the resource
    # provider's tests makes some).
    "^ResourceProvider\\."
    "^LibraryCatalogue\\.LinksAreFollowedOnlyWhileTheyStayInsideTheRoot$" # (not built)
    "^LibraryResources\\.ServesRegularFilesInsideTheRootUpToTheLimit$" # (not built; also a FIFO)
    "^TokenKeys\\.DamagedKeyFileIsReplacedAndALinkedOneRefused$" # (not built)
    "^TrackEntries\\.OnlyRendersKeptWithTheNamedTrackMayBePlayedFromDisk$" # (not built)
    "^LibrarySeeder\\.ACacheLinkedToAnotherFileSystemIsSeededWhole$" # (not built)
    "^SamplePathPatcher\\.LinksOutOfTheTrackFolderAreNeverFollowed$"
    "^DragOffer\\.NoStemIsOfferedThroughALink$"
    "^PackExtractor\\.AnEntryThroughALinkedFolderIsRefused$"
    # POSIX modes: private files, unreadable folders and files.
    "^TokenKeys\\.KeyFileIsPrivateAndOpensTokensInLaterInstances$" # (not built)
    "^LibraryCatalogue\\.UnreadableFoldersContributeNothing$" # (not built)
    "^LibraryResources\\.UnreadableFileGivesNoBytesButItsType$" # (not built)
    "^LibrarySeeder\\.CopiesAreNeverOpenToMoreUsersThanTheirOriginals$" # (not built)
    "^LibrarySeeder\\.AReadOnlyCacheFolderFailsCleanly$"
    "^PackExtractor\\.UnpackedFilesAreNeverOpenToMoreUsersThanTheEntrySays$"
    "^Telemetry\\.InstallerLog(IsNotSentWhenItsMarkerCannotBeMade|ThatCannotBeReadIsNeitherSentNorMarked)$"
    # A full disk, simulated with the per-process file size limit.
    "^LibrarySeeder\\.ACopyFailingMidwayLeavesNoTrackAndWithholdsTheSentinelUntilALaterPassSucceeds$" # (not built)
    "^PackExtractor\\.AFullDiskFailsTheEntryAndKeepsTheOldFile$"
    "^SamplePathPatcher\\.AFailedWriteKeepsTheOldFileWhole$"
    "^TrackEntries\\.AnEntryIsReadBackWholeAndAFailedWriteKeepsTheOlderOne$"
    "^TrackDownload\\.APackThatFailsHalfWayLeavesTheTrackExactlyAsItWas$"
    "^TrackDownload\\.AFullDiskOrAnUnwritableFolderFailsAndKeepsTheOlderFile$"
    # File names Windows does not allow (bytes that are not UTF-8, control characters).
    "^LibraryCatalogue\\.NamesThatAreNotUtf8ArePassedOver$"
    "^LibraryCatalogue\\.ControlCharactersInNamesStayStrictJson$"
    "^SamplePathPatcher\\.ControlCharactersInASamplePathAreWrittenAsCharacterReferences$"
    # Processes made with fork.
    "^HttpClient\\.UnloadWithFourBlockedRequestsIsPrompt$" # (not built)
    "^HttpClient\\.UnloadChild$" # (not built)
    "^TrackDownload\\.AKillMidExtractionLeavesTheOlderStateAndItsStagingIsRemovedNextTime$" # (not built)
    "^TrackDownload\\.ConcurrentDownloadsOfOnePackBySeveralProcessesAllSucceed$" # (not built)
    # The browser is started through xdg-open.
    "^OpenUrl\\.LauncherPassesTheLinkVerbatimWithoutAShell$" # (not built)
    )

# Tests that mean something on Windows but do not pass under wine yet: they
# carry the label windows-pending, which the windows test preset leaves out
# too, until they are ported (README.md lists them with the reasons).
set (ZARNU_WINDOWS_PENDING_TESTS
    )

# Tests that mean something on Windows itself but which wine cannot pass, for
# a reason of wine's own: they carry the label windows-real-only, which the
# windows test preset (run under wine) leaves out. README.md gives the proof.
set (ZARNU_WINDOWS_REAL_ONLY_TESTS
    # Wine's DPAPI protects nothing: it opens a blob changed by one bit.
    "^DataProtection\\.RefusesASealedBlobChangedByOneBit$"
    )

# Gives the label to the discovered tests of `target` whose names match; runs
# when CTest reads the test list, after GoogleTest's discovery script.
function (zarnu_label_linux_only_tests target)
    set (script "${CMAKE_CURRENT_BINARY_DIR}/${target}_linux_only.cmake")
    set (text "")
    set (kinds linux-only windows-pending windows-real-only)
    foreach (kind IN LISTS kinds)
        if (kind STREQUAL "linux-only")
            set (patterns ${ZARNU_LINUX_ONLY_TESTS})
        elseif (kind STREQUAL "windows-pending")
            set (patterns ${ZARNU_WINDOWS_PENDING_TESTS})
        else ()
            set (patterns ${ZARNU_WINDOWS_REAL_ONLY_TESTS})
        endif ()
        string (APPEND text "set (${kind}_patterns")
        foreach (pattern IN LISTS patterns)
            string (APPEND text " [==[${pattern}]==]")
        endforeach ()
        string (APPEND text ")\n")
    endforeach ()
    # The first list that names a test gives its label.
    string (APPEND text
        "foreach (name IN LISTS ${target}_TESTS)\n"
        "    foreach (kind IN ITEMS ${kinds})\n"
        "        foreach (pattern IN LISTS \${kind}_patterns)\n"
        "            if (name MATCHES \"\${pattern}\")\n"
        "                set_tests_properties (\"\${name}\" PROPERTIES LABELS \"${ARGN};\${kind}\")\n"
        "                break ()\n"
        "            endif ()\n"
        "        endforeach ()\n"
        "    endforeach ()\n"
        "endforeach ()\n")
    file (WRITE "${script}" "${text}")
    set_property (DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction ()
