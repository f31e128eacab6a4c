#pragma once

namespace alc
{
// The preview's volume before the host or the page sets one: the parameter's
// default, the engine's starting gain and the page's value when it sends none.
inline constexpr float defaultVolume = 0.8f;
} // namespace alc
