/*
 * Checks the arithmetic that turns a scale factor and the display height into the editor's size
 * and limits. Single values cover the initial height and the band thresholds, while a table runs
 * computeUiScale on a copy of the slots and compares both the returned layout and the changed
 * slots. In the expected values the base sizes 410, 400 and 1200 grow with the factor, and the
 * screen cap is the usable height minus 150.
 */
#include "editor/UiScale.h"

#include <gtest/gtest.h>

namespace
{
using alc::UiHeightSlots;
using alc::UiScaleLayout;

// A display of 800 gives 800 - 150 = 650, while 500 would give 350 and is raised to the minimum of
// 400. Without a display height the default of 700 stands.
TEST (UiScale, InitialHeightFollowsTheUsableDisplayHeight)
{
    EXPECT_EQ (alc::initialEditorHeight (1080), 700);
    EXPECT_EQ (alc::initialEditorHeight (800), 650);
    EXPECT_EQ (alc::initialEditorHeight (500), 400);
    EXPECT_EQ (alc::initialEditorHeight (std::nullopt), 700);
}

// A threshold belongs to the band above it: 1.125 is already m and 1.375 already l.
TEST (UiScale, BandThresholds)
{
    EXPECT_EQ (alc::uiScaleBandFor (0.5f), alc::UiScaleBand::r);
    EXPECT_EQ (alc::uiScaleBandFor (1.12f), alc::UiScaleBand::r);
    EXPECT_EQ (alc::uiScaleBandFor (1.125f), alc::UiScaleBand::m);
    EXPECT_EQ (alc::uiScaleBandFor (1.37f), alc::UiScaleBand::m);
    EXPECT_EQ (alc::uiScaleBandFor (1.375f), alc::UiScaleBand::l);
    EXPECT_EQ (alc::uiScaleBandFor (3.0f), alc::UiScaleBand::l);
}

struct ScaleCase
{
    const char* name;
    float currentScale;
    float factor;
    int currentHeight;
    UiHeightSlots slotsBefore;
    std::optional<int> usableHeight;
    UiScaleLayout expected;
    UiHeightSlots slotsAfter;
};

TEST (UiScale, AppliesFactorsWithHeightSlots)
{
    // A slot still at 0 is filled with 700 times the new factor, not with the scaled current
    // height: without a display, 650 at factor 2.0 gives 1400, not 1300. The slot keeps the
    // uncapped value, as 2100 beside a height of 750 shows.
    const ScaleCase cases[] = {
        { "first use of band M", 1.0f, 1.25f, 700, { 700, 0, 0 }, 1080, { 512, 875, 500, 1500, 930 }, { 700, 875, 0 } },
        { "back to 1.0 restores slot R",
          1.25f,
          1.0f,
          875,
          { 700, 875, 0 },
          1080,
          { 410, 700, 400, 1200, 930 },
          { 700, 875, 0 } },
        { "slot above the cap is capped below the minimum",
          1.0f,
          3.0f,
          700,
          { 700, 0, 0 },
          900,
          { 1230, 750, 1200, 3600, 750 },
          { 700, 0, 2100 } },
        { "slot below the minimum gives the minimum above the cap",
          1.0f,
          1.1f,
          400,
          { 700, 0, 0 },
          500,
          { 451, 440, 440, 1320, 350 },
          { 400, 0, 0 } },
        { "no display: the cap is the maximum",
          1.0f,
          2.0f,
          650,
          { 650, 0, 0 },
          std::nullopt,
          { 820, 1400, 800, 2400, 2400 },
          { 650, 0, 1400 } },
        { "host-resized height is remembered",
          1.5f,
          1.25f,
          1000,
          { 700, 875, 1050 },
          1440,
          { 512, 875, 500, 1500, 1290 },
          { 700, 875, 1000 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto slots = c.slotsBefore;
        const auto layout = alc::computeUiScale (c.currentScale, c.factor, c.currentHeight, slots, c.usableHeight);
        ASSERT_TRUE (layout.has_value());
        EXPECT_EQ (layout->width, c.expected.width);
        EXPECT_EQ (layout->height, c.expected.height);
        EXPECT_EQ (layout->minHeight, c.expected.minHeight);
        EXPECT_EQ (layout->maxHeight, c.expected.maxHeight);
        EXPECT_EQ (layout->screenCap, c.expected.screenCap);
        EXPECT_EQ (slots.r, c.slotsAfter.r);
        EXPECT_EQ (slots.m, c.slotsAfter.m);
        EXPECT_EQ (slots.l, c.slotsAfter.l);
    }
}

TEST (UiScale, NearlyUnchangedFactorIsIgnored)
{
    UiHeightSlots slots { 700, 0, 0 };
    EXPECT_FALSE (alc::computeUiScale (1.0f, 1.005f, 650, slots, 1080).has_value());
    // The current height is 650, so a slot still at 700 shows that an ignored factor stores
    // nothing.
    EXPECT_EQ (slots.r, 700);
    EXPECT_TRUE (alc::computeUiScale (1.0f, 1.011f, 650, slots, 1080).has_value());
}
} // namespace
