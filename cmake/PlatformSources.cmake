# Each system's own sources: a folder named windows/ anywhere under source/
# holds code compiled on Windows only (any .cpp put there is picked up), and
# on Windows the Linux web view, which drives its helper process over a socket
# pair, is left out (its Windows back end lives in source/webview/windows/).

file (GLOB_RECURSE zarnu_windows_sources CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/source/*/windows/*.cpp"
    "${CMAKE_SOURCE_DIR}/source/*/windows/*.h")
list (FILTER ZARNU_SOURCES EXCLUDE REGEX "/source/[a-z]+/windows/")

if (WIN32)
    list (FILTER ZARNU_SOURCES EXCLUDE REGEX
          "/source/webview/(WebBrowserComponent|HelperConnection|HelperProcess|SpareHelper|ForeignWindowGuard)\\.cpp$")
    list (APPEND ZARNU_SOURCES ${zarnu_windows_sources})

    # The Win32 calls of the platform layer and the web view: version
    # resources, DPAPI, COM, sockets.
    set (ZARNU_WINDOWS_LIBRARIES version crypt32 ole32 oleaut32 uuid shlwapi ws2_32 bcrypt winmm)
endif ()
