#include "renders/RenderSelection.h"

#include "core/NumberText.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace alc
{
int selectRender (const std::map<int, std::string>& trackRenders, double hostBpm)
{
    if (trackRenders.empty())
        return 0;

    // Halves away from zero, as std::round does.
    const auto target = static_cast<long long> (std::round (hostBpm));

    const auto upper = trackRenders.lower_bound (static_cast<int> (std::clamp<long long> (target, INT_MIN, INT_MAX)));

    if (upper != trackRenders.end() && upper->first == target)
        return upper->first;

    if (upper == trackRenders.begin())
        return upper->first;

    if (upper == trackRenders.end())
        return trackRenders.rbegin()->first;

    const auto lower = std::prev (upper);
    // A tie goes to the slower render.
    return (upper->first - target) < (target - lower->first) ? upper->first : lower->first;
}

namespace
{
    // A tempo element as an integer, fractions truncated; 0 for anything that
    // is not a positive number within int range (text is read as a number).
    int tempoOf (const juce::var& element)
    {
        if (element.isInt() || element.isInt64())
            return static_cast<int> (std::clamp<juce::int64> (static_cast<juce::int64> (element), 0, INT_MAX));

        // Not getDoubleValue: JUCE's digit loop overflows on a long exponent.
        const double value = element.isString() ? numberFromText (element.toString()) : static_cast<double> (element);

        if (! std::isfinite (value) || value < 1.0 || value > static_cast<double> (INT_MAX))
            return 0;

        return static_cast<int> (value);
    }
} // namespace

std::map<int, std::string> buildTrackRenderMap (const std::string& urlTemplate, const juce::Array<juce::var>& bpms)
{
    static const std::string placeholder = "{bpm}";
    std::map<int, std::string> renders;

    for (const auto& element : bpms)
    {
        const int bpm = tempoOf (element);

        if (bpm <= 0)
            continue;

        auto url = urlTemplate;

        if (const auto at = url.find (placeholder); at != std::string::npos)
            url.replace (at, placeholder.size(), std::to_string (bpm));

        renders[bpm] = std::move (url);
    }

    return renders;
}
} // namespace alc
