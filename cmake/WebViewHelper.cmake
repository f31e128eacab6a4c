# The web view helper: a small GTK 3 + WebKitGTK executable that the plug-in
# starts once for all its instances in a host, kept while any of them lives
# (a host's process must not run a GTK main loop).
# It ships next to the module inside the bundle and next to the Standalone app.

pkg_check_modules (WEBVIEW_HELPER_DEPS REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 json-glib-1.0 x11 xi)

file (GLOB ZARNU_WEBVIEW_HELPER_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/source/webview/helper/*.cpp"
    "${CMAKE_SOURCE_DIR}/source/webview/helper/*.h")

add_executable (zarnu_webview_helper ${ZARNU_WEBVIEW_HELPER_SOURCES})
set_target_properties (zarnu_webview_helper PROPERTIES OUTPUT_NAME "zarnu-webview-helper")
target_include_directories (zarnu_webview_helper PRIVATE "${CMAKE_SOURCE_DIR}/source")
# GLib's signal macros cast between function types by design.
target_compile_options (zarnu_webview_helper PRIVATE -Wno-cast-function-type)
target_link_libraries (zarnu_webview_helper PRIVATE PkgConfig::WEBVIEW_HELPER_DEPS zarnu_warnings)
# A thin shell around system GTK and WebKit: sanitizers find nothing of ours
# there, and ThreadSanitizer makes JavaScriptCore hang inside it.
target_compile_options (zarnu_webview_helper PRIVATE -fno-sanitize=all)
target_link_options (zarnu_webview_helper PRIVATE -fno-sanitize=all)

# Its file name, for the code that starts it.
target_compile_definitions (ZarnuPlugin PRIVATE ZARNU_WEBVIEW_HELPER_NAME="zarnu-webview-helper")

# Copied next to the module in the bundle and next to the Standalone app.
foreach (host_target IN ITEMS ZarnuPlugin_VST3 ZarnuPlugin_Standalone)
    if (TARGET ${host_target})
        add_dependencies (${host_target} zarnu_webview_helper)
        # A changed helper relinks the host target, so the copy below runs
        # again and no bundle keeps a stale helper.
        set_property (TARGET ${host_target} APPEND PROPERTY LINK_DEPENDS "$<TARGET_FILE:zarnu_webview_helper>")
        add_custom_command (TARGET ${host_target} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:zarnu_webview_helper>" "$<TARGET_FILE_DIR:${host_target}>/"
            VERBATIM)
    endif ()
endforeach ()
