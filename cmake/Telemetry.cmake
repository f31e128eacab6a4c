# Where the telemetry reports go: a build setting. A tree that builds the tests
# points at a port on this machine where nothing listens, so that the host
# tests' many processor constructions never reach outside it, and it lets the
# environment variable ZARNU_TELEMETRY_BASE_URL aim the built bundle at a
# test's own server. A build without tests sends to the service and ignores
# the environment. Both are cached: set them on the first configure.
if (ZARNU_BUILD_TESTS)
    set (zarnu_default_telemetry_url "http://127.0.0.1:9")
else ()
    set (zarnu_default_telemetry_url "https://telemetry.zarnu.example")
endif ()

set (ZARNU_TELEMETRY_BASE_URL "${zarnu_default_telemetry_url}"
    CACHE STRING "Base address of the telemetry service (scheme, host, optional port; no trailing slash)")
option (ZARNU_TELEMETRY_URL_FROM_ENVIRONMENT
    "Let the environment variable ZARNU_TELEMETRY_BASE_URL replace the base address (test builds)"
    ${ZARNU_BUILD_TESTS})

if (ZARNU_TELEMETRY_URL_FROM_ENVIRONMENT)
    set (zarnu_telemetry_url_from_environment 1)
else ()
    set (zarnu_telemetry_url_from_environment 0)
endif ()

set_property (SOURCE "${CMAKE_SOURCE_DIR}/source/telemetry/TelemetryService.cpp"
    APPEND PROPERTY COMPILE_DEFINITIONS
        "ZARNU_TELEMETRY_BASE_URL=\"${ZARNU_TELEMETRY_BASE_URL}\""
        "ZARNU_TELEMETRY_URL_FROM_ENVIRONMENT=${zarnu_telemetry_url_from_environment}")
message (STATUS "Telemetry base address: ${ZARNU_TELEMETRY_BASE_URL}")
