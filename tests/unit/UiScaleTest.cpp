/*
 * Checks how a requested scale factor becomes an editor window size. computeUiScale takes the
 * current scale and height, the requested factor and the display, and returns a layout, or nothing
 * when the scale would barely change. It also updates the caller's height slots in place, one per
 * scale band plus the height last applied, so a later call depends on what earlier ones left
 * there. The table test pins single steps with their slots before and after, while the tour test
 * feeds each layout back in as the next current state.
 */
#include "editor/UiScale.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace
{
using alc::UiDisplayArea;
using alc::UiHeightSlot;
using alc::UiHeightSlots;
using alc::UiScaleLayout;

// The height is the display's less 150, held between 400 and 700: 800 gives 650, 1080 would give
// 930 and stops at 700, 500 would give 350 and is raised to 400. With no display known it is 700.
TEST (UiScale, InitialHeightFollowsTheUsableDisplayHeight)
{
    EXPECT_EQ (alc::initialEditorHeight (1080), 700);
    EXPECT_EQ (alc::initialEditorHeight (800), 650);
    EXPECT_EQ (alc::initialEditorHeight (500), 400);
    EXPECT_EQ (alc::initialEditorHeight (std::nullopt), 700);
}

// Each threshold belongs to the band above it. 1.125 and 1.375 are exact in binary floating point,
// so these literals land right on the boundary with no rounding.
TEST (UiScale, BandThresholds)
{
    EXPECT_EQ (alc::uiScaleBandFor (0.5f), alc::UiScaleBand::r);
    EXPECT_EQ (alc::uiScaleBandFor (1.12f), alc::UiScaleBand::r);
    EXPECT_EQ (alc::uiScaleBandFor (1.125f), alc::UiScaleBand::m);
    EXPECT_EQ (alc::uiScaleBandFor (1.37f), alc::UiScaleBand::m);
    EXPECT_EQ (alc::uiScaleBandFor (1.375f), alc::UiScaleBand::l);
    EXPECT_EQ (alc::uiScaleBandFor (3.0f), alc::UiScaleBand::l);
}

// One call of computeUiScale. The slot lists read r, m, l, applied, where a slot is a height with
// the scale it was set at and {} is a band not used yet.
struct ScaleCase
{
    const char* name;
    float currentScale;
    float factor;
    int currentHeight;
    UiHeightSlots slotsBefore;
    std::optional<UiDisplayArea> display;
    UiScaleLayout expected;
    UiHeightSlots slotsAfter;
};

// An empty slot has height 0 and its scale means nothing, so the scale is compared only when a
// height is expected.
void expectSlot (const UiHeightSlot& actual, const UiHeightSlot& expected, const char* band)
{
    SCOPED_TRACE (band);
    EXPECT_EQ (actual.height, expected.height);
    if (expected.height > 0)
    {
        EXPECT_FLOAT_EQ (actual.scale, expected.scale);
    }
}

// Width, minimum and maximum are 410, 400 and 1200 times the factor, rounded down: 1.25 gives 512,
// 500 and 1500. A band's first use starts from 700 times the factor, not from the current height,
// which is why 650 at 1.0 becomes 1400 at 2.0. A factor that doesn't fit is cut to two decimals:
// 900 - 150 = 750, and 750 / 400 = 1.875 gives 1.87. The slot then keeps the uncut 700 * 1.87 =
// 1309 although 750 is applied.
TEST (UiScale, AppliesFactorsWithHeightSlots)
{
    const ScaleCase cases[] = {
        { "first use of band M",
          1.0f,
          1.25f,
          700,
          { { 700, 1.0f }, {}, {}, 700 },
          UiDisplayArea { 1920, 1080 },
          { 1.25f, 512, 875, 500, 1500, 930 },
          { { 700, 1.0f }, { 875, 1.25f }, {}, 875 } },
        { "back to 1.0 restores slot R",
          1.25f,
          1.0f,
          875,
          { { 700, 1.0f }, { 875, 1.25f }, {}, 875 },
          UiDisplayArea { 1920, 1080 },
          { 1.0f, 410, 700, 400, 1200, 930 },
          { { 700, 1.0f }, { 875, 1.25f }, {}, 700 } },
        { "another scale of the same band keeps the window's proportions",
          1.0f,
          0.5f,
          700,
          { { 700, 1.0f }, {}, {}, 700 },
          UiDisplayArea { 1280, 1024 },
          { 0.5f, 205, 350, 200, 600, 600 },
          { { 700, 1.0f }, {}, {}, 350 } },
        { "a factor too tall for the display is the largest that fits",
          1.0f,
          3.0f,
          700,
          { { 700, 1.0f }, {}, {}, 700 },
          UiDisplayArea { 1280, 900 },
          { 1.87f, 766, 750, 748, 2244, 750 },
          { { 700, 1.0f }, {}, { 1309, 1.87f }, 750 } },
        { "a factor too wide for the display is the largest that fits",
          1.0f,
          3.0f,
          700,
          { { 700, 1.0f }, {}, {}, 700 },
          UiDisplayArea { 1024, 1440 },
          { 2.49f, 1020, 1290, 996, 2988, 1290 },
          { { 700, 1.0f }, {}, { 1743, 2.49f }, 1290 } },
        { "a display too small for the smallest factor: the screen cap wins over the minimum",
          1.0f,
          0.75f,
          400,
          { { 400, 1.0f }, {}, {}, 400 },
          UiDisplayArea { 800, 300 },
          { 0.5f, 205, 150, 200, 600, 150 },
          { { 400, 1.0f }, {}, {}, 150 } },
        { "no display: the cap is the maximum",
          1.0f,
          2.0f,
          650,
          { { 650, 1.0f }, {}, {}, 650 },
          std::nullopt,
          { 2.0f, 820, 1400, 800, 2400, 2400 },
          { { 650, 1.0f }, {}, { 1400, 2.0f }, 1400 } },
        { "host-resized height is remembered",
          1.5f,
          1.25f,
          1000,
          { { 700, 1.0f }, { 875, 1.25f }, { 1050, 1.5f }, 1050 },
          UiDisplayArea { 2560, 1440 },
          { 1.25f, 512, 875, 500, 1500, 1290 },
          { { 700, 1.0f }, { 875, 1.25f }, { 1000, 1.5f }, 875 } },
        { "a height the screen cut short is not remembered over the one asked for",
          1.5f,
          2.0f,
          874,
          { { 700, 1.0f }, {}, { 1050, 1.5f }, 874 },
          UiDisplayArea { 1280, 1024 },
          { 2.0f, 820, 874, 800, 2400, 874 },
          { { 700, 1.0f }, {}, { 1050, 1.5f }, 874 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // computeUiScale changes the slots it is given, so it works on a copy of the table's row.
        // A current height that differs from slots.applied counts as a host resize and is stored
        // (1000 against 1050); an equal one leaves the slot alone (874 against 874 keeps 1050).
        auto slots = c.slotsBefore;
        const auto layout = alc::computeUiScale (c.currentScale, c.factor, c.currentHeight, slots, c.display);
        ASSERT_TRUE (layout.has_value());
        EXPECT_FLOAT_EQ (layout->factor, c.expected.factor);
        EXPECT_EQ (layout->width, c.expected.width);
        EXPECT_EQ (layout->height, c.expected.height);
        EXPECT_EQ (layout->minHeight, c.expected.minHeight);
        EXPECT_EQ (layout->maxHeight, c.expected.maxHeight);
        EXPECT_EQ (layout->screenCap, c.expected.screenCap);
        expectSlot (slots.r, c.slotsAfter.r, "R");
        expectSlot (slots.m, c.slotsAfter.m, "M");
        expectSlot (slots.l, c.slotsAfter.l, "L");
        EXPECT_EQ (slots.applied, c.slotsAfter.applied);
    }
}

// The editor's own use of the rules: open at 1.0, then the page's scales
// there and back. Every window fits the display with its host's margin and
// leaves the page its minimum height; every return to a scale gives the size
// it had there the first time.
TEST (UiScale, EveryScaleFitsAndEachReturnRestoresItsSize)
{
    const UiDisplayArea displays[] = { { 1280, 1000 }, { 1280, 1024 }, { 1920, 1080 }, { 2560, 1440 }, { 1366, 768 } };
    const float tour[] = { 0.5f, 1.0f, 0.75f, 1.25f, 1.5f, 2.0f, 3.0f, 1.5f, 2.0f, 1.0f, 0.5f, 3.0f, 1.25f, 1.0f };

    for (const auto& display : displays)
    {
        SCOPED_TRACE (testing::Message() << display.width << "x" << display.height);
        UiHeightSlots slots;
        const auto initial = alc::initialEditorHeight (display.height);
        // The opening size fills slot R and applied, the same state a call ending at scale 1.0
        // would leave.
        slots.r = { initial, 1.0f };
        slots.applied = initial;
        float scale = 1.0f;
        int height = initial;
        // Keyed by the requested factor, not the one granted: on the 768 high display 2.0 and 3.0
        // both end at 1.54, since (768 - 150) / 400 = 1.545.
        std::map<float, std::pair<int, int>> firstSize { { 1.0f, { 410, initial } } };

        for (const auto factor : tour)
        {
            SCOPED_TRACE (testing::Message() << scale << " -> " << factor);
            const auto layout = alc::computeUiScale (scale, factor, height, slots, display);
            if (! layout.has_value())
                continue; // the display's largest fitting factor, asked for again
            EXPECT_LE (layout->height + alc::uiscale::displayMargin, display.height);
            EXPECT_LE (layout->width, display.width);
            EXPECT_LE (layout->minHeight, layout->height);
            // Height over width must be at least baseMinHeight over 410. Multiplying crosswise
            // keeps this in integers, with no rounding to blur the limit.
            EXPECT_GE (layout->height * 410, layout->width * alc::uiscale::baseMinHeight) << "the page is cut";
            const auto [first, added] = firstSize.emplace (factor, std::make_pair (layout->width, layout->height));
            if (! added)
            {
                EXPECT_EQ (layout->width, first->second.first);
                EXPECT_EQ (layout->height, first->second.second);
            }
            // The granted factor is carried on, as the next call has to compare against the scale
            // really in use.
            scale = layout->factor;
            height = layout->height;
        }
    }
}

TEST (UiScale, NearlyUnchangedFactorIsIgnored)
{
    // The current height of 650 differs from the applied 700, yet slot R must stay at 700: an
    // ignored request changes no slot, not even to note a host resize.
    UiHeightSlots slots { { 700, 1.0f }, {}, {}, 700 };
    EXPECT_FALSE (alc::computeUiScale (1.0f, 1.005f, 650, slots, UiDisplayArea { 1920, 1080 }).has_value());
    EXPECT_EQ (slots.r.height, 700);
    EXPECT_TRUE (alc::computeUiScale (1.0f, 1.011f, 650, slots, UiDisplayArea { 1920, 1080 }).has_value());

    // Asked again for more than fits: already at the largest that does.
    UiHeightSlots big { { 700, 1.0f }, {}, {}, 700 };
    // (1000 - 150) / 400 = 2.125 is cut to 2.12. The second request is cut to 2.12 as well, so
    // nothing is left to change.
    const auto first = alc::computeUiScale (1.0f, 3.0f, 700, big, UiDisplayArea { 1280, 1000 });
    ASSERT_TRUE (first.has_value());
    EXPECT_FLOAT_EQ (first->factor, 2.12f);
    EXPECT_FALSE (alc::computeUiScale (first->factor, 3.0f, first->height, big, UiDisplayArea { 1280, 1000 }));
}
} // namespace
