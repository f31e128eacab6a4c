# Cross-build for Windows x64 with Debian's mingw-w64 (the POSIX thread model,
# which std::thread and std::mutex need). Everything is linked statically, so
# the bundle and the test programs carry no mingw DLLs.
#
# The dependencies come from the prefix that scripts/windows-deps builds;
# it is passed as ZARNU_WINDOWS_DEPS (the windows preset sets it from the
# environment).

set (CMAKE_SYSTEM_NAME Windows)
set (CMAKE_SYSTEM_PROCESSOR x86_64)

set (zarnu_mingw_triplet x86_64-w64-mingw32)
set (CMAKE_C_COMPILER ${zarnu_mingw_triplet}-gcc-posix)
set (CMAKE_CXX_COMPILER ${zarnu_mingw_triplet}-g++-posix)
set (CMAKE_RC_COMPILER ${zarnu_mingw_triplet}-windres)
set (CMAKE_AR ${zarnu_mingw_triplet}-gcc-ar-posix CACHE FILEPATH "")
set (CMAKE_RANLIB ${zarnu_mingw_triplet}-gcc-ranlib-posix CACHE FILEPATH "")

if (NOT ZARNU_WINDOWS_DEPS AND DEFINED ENV{ZARNU_WINDOWS_DEPS})
    set (ZARNU_WINDOWS_DEPS "$ENV{ZARNU_WINDOWS_DEPS}")
endif ()
# try_compile projects see the toolchain file again, without the cache.
list (APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZARNU_WINDOWS_DEPS)

set (CMAKE_FIND_ROOT_PATH /usr/${zarnu_mingw_triplet} ${ZARNU_WINDOWS_DEPS})
set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers from the prefix alone, with the static link lines.
set (ENV{PKG_CONFIG_LIBDIR} "${ZARNU_WINDOWS_DEPS}/lib/pkgconfig")
set (ENV{PKG_CONFIG_PATH} "")
set (ENV{PKG_CONFIG_SYSROOT_DIR} "")
set (PKG_CONFIG_ARGN --static)

set (CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set (CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set (CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Tests, their listings and the tools run under wine, each in a clean prefix
# of its own (scripts/wine-run).
set (CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")

# JUCE is Debian's, the same source tree as the Linux build; its CMake
# package sits outside the cross prefix.
if (NOT JUCE_DIR)
    file (GLOB zarnu_juce_config_dirs /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake/JUCE-*)
    list (GET zarnu_juce_config_dirs 0 zarnu_juce_config_dir)
    set (JUCE_DIR "${zarnu_juce_config_dir}" CACHE PATH "Debian's JUCE CMake package")
endif ()
