# Debian's JUCE ships without its bundled codecs and zlib: link the system ones.
pkg_check_modules (XIPH REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
pkg_check_modules (SODIUM REQUIRED IMPORTED_TARGET libsodium)
if (NOT WIN32)
    # The Secret Service holds the token key on Linux; Windows seals it with DPAPI.
    pkg_check_modules (LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
endif ()
pkg_check_modules (CURL REQUIRED IMPORTED_TARGET libcurl)
# Pitch-preserving time stretch of previews and dragged audio (R3 engine: 3.x).
pkg_check_modules (RUBBERBAND REQUIRED IMPORTED_TARGET rubberband>=3.0)
# Rate conversion of renders to the host rate (the resampler of sox).
pkg_check_modules (SOXR REQUIRED IMPORTED_TARGET soxr)
find_package (ZLIB REQUIRED)
find_package (Threads REQUIRED)

# Compile definitions shared by every target that compiles JUCE modules.
set (ZARNU_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_USE_XRANDR=1
    JUCE_USE_XINERAMA=1
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    JUCE_INCLUDE_PNGLIB_CODE=1
    JUCE_INCLUDE_JPEGLIB_CODE=1
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

if (WIN32)
    # The libraries are linked statically: their headers must not ask for DLL imports.
    list (APPEND ZARNU_JUCE_DEFINITIONS FLAC__NO_DLL SODIUM_STATIC CURL_STATICLIB JUCE_USE_WINRT_MIDI=0)
    list (REMOVE_ITEM ZARNU_JUCE_DEFINITIONS JUCE_USE_XRANDR=1 JUCE_USE_XINERAMA=1
          JUCE_INCLUDE_PNGLIB_CODE=1 JUCE_INCLUDE_JPEGLIB_CODE=1)
    # Debian's JUCE has no copies of libpng and libjpeg either.
    list (APPEND ZARNU_JUCE_DEFINITIONS JUCE_INCLUDE_PNGLIB_CODE=0 JUCE_INCLUDE_JPEGLIB_CODE=0)
    pkg_check_modules (IMAGE_CODECS REQUIRED IMPORTED_TARGET libpng libjpeg)
endif ()

set (ZARNU_SYSTEM_LIBRARIES
    $<$<PLATFORM_ID:Windows>:PkgConfig::IMAGE_CODECS>
    PkgConfig::XIPH
    PkgConfig::CURL
    ZLIB::ZLIB
    Threads::Threads)
