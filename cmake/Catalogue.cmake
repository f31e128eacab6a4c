# Where the page finds the catalogue service: a build setting. Builds with the
# tests default to the demo service's port on this machine and let the
# environment variable ZARNU_CATALOGUE_URL replace it; other builds use the
# address given here and ignore the environment. Cached: set on first configure.
if (ZARNU_BUILD_TESTS)
    set (zarnu_default_catalogue_url "http://127.0.0.1:8765")
else ()
    set (zarnu_default_catalogue_url "https://catalogue.zarnu.example")
endif ()

set (ZARNU_CATALOGUE_URL "${zarnu_default_catalogue_url}"
    CACHE STRING "Base address of the catalogue service (scheme, host, optional port; no trailing slash)")
option (ZARNU_CATALOGUE_URL_FROM_ENVIRONMENT
    "Let the environment variable ZARNU_CATALOGUE_URL replace the catalogue address (test builds)"
    ${ZARNU_BUILD_TESTS})

if (ZARNU_CATALOGUE_URL_FROM_ENVIRONMENT)
    set (zarnu_catalogue_url_from_environment 1)
else ()
    set (zarnu_catalogue_url_from_environment 0)
endif ()

set_property (SOURCE "${CMAKE_SOURCE_DIR}/source/bridge/CatalogueAddress.cpp"
    APPEND PROPERTY COMPILE_DEFINITIONS
        "ZARNU_CATALOGUE_URL=\"${ZARNU_CATALOGUE_URL}\""
        "ZARNU_CATALOGUE_URL_FROM_ENVIRONMENT=${zarnu_catalogue_url_from_environment}")
message (STATUS "Catalogue base address: ${ZARNU_CATALOGUE_URL}")
