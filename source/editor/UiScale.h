#pragma once

#include <optional>

namespace alc
{
// The editor's size rules. The width is fixed per scale factor; the host may
// change the height only. Each scale band remembers the last height used in
// it, so going back to a scale restores the window the user had there.
namespace uiscale
{
    constexpr int baseWidth = 410;
    constexpr int baseMinHeight = 400;
    constexpr int baseMaxHeight = 1200;
    constexpr int defaultHeightCap = 700;
    constexpr int displayMargin = 150;
} // namespace uiscale

enum class UiScaleBand
{
    r, // below 1.125
    m, // below 1.375
    l // the rest
};

UiScaleBand uiScaleBandFor (float scale) noexcept;

// Last height used per band; 0 or less means none yet.
struct UiHeightSlots
{
    int r = 0;
    int m = 0;
    int l = 0;

    int& operator[] (UiScaleBand band) noexcept;
};

struct UiScaleLayout
{
    int width = 0;
    int height = 0;
    int minHeight = 0;
    int maxHeight = 0;
    int screenCap = 0;
};

// Height of a newly opened editor from the primary display's usable height
// (nullopt when there is no display).
int initialEditorHeight (std::optional<int> usableDisplayHeight) noexcept;

// Moves from currentScale to factor: stores currentHeight in the current
// band's slot, fills the new band's slot on first use, and returns the new
// size and limits. Returns nullopt (slots untouched) when the factor is
// within 0.01 of currentScale.
std::optional<UiScaleLayout> computeUiScale (float currentScale,
                                             float factor,
                                             int currentHeight,
                                             UiHeightSlots& slots,
                                             std::optional<int> usableDisplayHeight) noexcept;
} // namespace alc
