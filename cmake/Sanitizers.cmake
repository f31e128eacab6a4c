# ZARNU_SANITIZE: "address" (ASan + UBSan) or "thread" (TSan); empty for none.
set (ZARNU_SANITIZE "" CACHE STRING "Sanitizer for the whole build: address, thread or empty")

if (ZARNU_SANITIZE STREQUAL "address")
    add_compile_options (-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options (-fsanitize=address,undefined)
elseif (ZARNU_SANITIZE STREQUAL "thread")
    add_compile_options (-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options (-fsanitize=thread)
elseif (NOT ZARNU_SANITIZE STREQUAL "")
    message (FATAL_ERROR "Unknown ZARNU_SANITIZE value '${ZARNU_SANITIZE}'")
endif ()
