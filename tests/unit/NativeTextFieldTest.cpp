#include "editor/NativeTextField.h"

#include <gtest/gtest.h>

#include <limits>

// Whatever rectangle the page asks for, the field stays inside the window and
// at least a pixel each way.
TEST (NativeTextField, TheFieldStaysInsideTheWindow)
{
    constexpr int big = std::numeric_limits<int>::max();
    constexpr int least = std::numeric_limits<int>::min();
    const juce::Rectangle<int> window (0, 0, 410, 700);

    struct Case
    {
        juce::Rectangle<int> asked, expected;
    };
    for (const auto& c : { Case { { 20, 60, 300, 36 }, { 20, 60, 300, 36 } },
                           Case { { 10, 10, big, 36 }, { 10, 10, 400, 36 } },
                           Case { { 10, 10, 200, big }, { 10, 10, 200, 690 } },
                           Case { { 0, 0, 100000, 100000 }, { 0, 0, 410, 700 } },
                           Case { { big, big, big, big }, { 409, 699, 1, 1 } },
                           Case { { least, -50, -5, 0 }, { 0, 0, 1, 1 } },
                           Case { { 400, 690, 50, 50 }, { 400, 690, 10, 10 } } })
        EXPECT_EQ (alc::fieldBoundsWithin (c.asked, window), c.expected) << c.asked.toString();

    // A window placed elsewhere keeps the field inside its own area.
    EXPECT_EQ (alc::fieldBoundsWithin ({ 0, 0, big, 10 }, { 5, 5, 100, 100 }), juce::Rectangle<int> (5, 5, 100, 10));
}
