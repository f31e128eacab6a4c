#pragma once

namespace alc
{
// The preview's volume before the host or the page sets one: the parameter's
// default, the engine's starting gain and the value of a "setVolume" that
// names none. The page has no copy: its slider starts from the parameter's
// value in its initial state.
inline constexpr float defaultVolume = 0.8f;
} // namespace alc
