#pragma once

namespace alc
{
// Why a preview load ended without a render; the page shows it in words.
enum class LoadFailure
{
    none,
    noPreview, // no render to choose from
    unreachable, // no answer from the render server
    stalled, // the server stopped sending, or sent too slowly, before the end
    unreadable, // the body is not a preview we can play
    tempoOutOfRange, // the host tempo is outside what previews play at (60..180)
    failed // anything else
};

// The name the page gets as the "reason" of "audioLoadFailed".
inline const char* loadFailureName (LoadFailure failure) noexcept
{
    switch (failure)
    {
        case LoadFailure::none:
            return "none";
        case LoadFailure::noPreview:
            return "noPreview";
        case LoadFailure::unreachable:
            return "unreachable";
        case LoadFailure::stalled:
            return "stalled";
        case LoadFailure::unreadable:
            return "unreadable";
        case LoadFailure::tempoOutOfRange:
            return "tempoOutOfRange";
        case LoadFailure::failed:
            break;
    }
    return "failed";
}
} // namespace alc
