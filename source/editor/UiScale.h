#pragma once

#include <optional>

namespace alc
{
// The editor's size rules. The width is fixed per scale factor; the host may
// change the height only. Each scale band remembers the height last used in
// it and the scale it was used at, so going back to a scale restores the
// window the user had there, exactly.
//
// A scale fits the display it is shown on: the window, its minimum height
// included, stays within the display's usable area less a margin for the
// host's title bar and toolbar. A factor too large for the display is
// applied as the largest that fits, so the page always has at least its
// minimum height at the scale it is laid out for.
namespace uiscale
{
    constexpr int baseWidth = 410;
    constexpr int baseMinHeight = 400;
    constexpr int baseMaxHeight = 1200;
    constexpr int defaultHeightCap = 700;
    constexpr int displayMargin = 150;
    constexpr float minFactor = 0.5f;
    constexpr float maxFactor = 3.0f;
} // namespace uiscale

enum class UiScaleBand
{
    r, // below 1.125
    m, // below 1.375
    l // the rest
};

UiScaleBand uiScaleBandFor (float scale) noexcept;

// A height the user had, and the scale it was had at; a height of 0 or less
// means none yet.
struct UiHeightSlot
{
    int height = 0;
    float scale = 1.0f;

    // The same window at another scale of the band.
    int heightAt (float factor) const noexcept;
};

struct UiHeightSlots
{
    UiHeightSlot r;
    UiHeightSlot m;
    UiHeightSlot l;
    // The height the editor last gave itself: a different current height
    // is the host's (or the user's) resize, which the band then remembers.
    int applied = 0;

    UiHeightSlot& operator[] (UiScaleBand band) noexcept;
};

// The usable area of the display the editor is shown on.
struct UiDisplayArea
{
    int width = 0;
    int height = 0;
};

struct UiScaleLayout
{
    float factor = 1.0f; // the factor applied: the asked one, or the largest that fits
    int width = 0;
    int height = 0;
    int minHeight = 0;
    int maxHeight = 0;
    int screenCap = 0;
};

// Height of a newly opened editor from the display's usable height (nullopt
// when there is no display).
int initialEditorHeight (std::optional<int> usableDisplayHeight) noexcept;

// The largest factor up to the asked one whose window fits the display.
float fittingUiScale (float factor, std::optional<UiDisplayArea> display) noexcept;

// Moves from currentScale to factor (made to fit the display first):
// remembers a host-resized currentHeight in the current band, fills the new
// band's slot on first use, and returns the new size and limits. Returns
// nullopt (slots untouched) when the fitting factor is within 0.01 of
// currentScale.
std::optional<UiScaleLayout> computeUiScale (float currentScale,
                                             float factor,
                                             int currentHeight,
                                             UiHeightSlots& slots,
                                             std::optional<UiDisplayArea> display) noexcept;
} // namespace alc
