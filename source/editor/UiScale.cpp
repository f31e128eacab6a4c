#include "editor/UiScale.h"

#include <algorithm>
#include <cmath>

namespace alc
{
UiScaleBand uiScaleBandFor (float scale) noexcept
{
    if (scale < 1.125f)
        return UiScaleBand::r;
    if (scale < 1.375f)
        return UiScaleBand::m;
    return UiScaleBand::l;
}

int UiHeightSlot::heightAt (float factor) const noexcept
{
    if (height <= 0 || scale <= 0.0f)
        return height;
    // Rounded, not truncated: 350 at 0.5 must come back as 700 at 1.0.
    return (int) std::lround ((double) height * (double) factor / (double) scale);
}

UiHeightSlot& UiHeightSlots::operator[] (UiScaleBand band) noexcept
{
    switch (band)
    {
        case UiScaleBand::r:
            return r;
        case UiScaleBand::m:
            return m;
        case UiScaleBand::l:
            break;
    }
    return l;
}

int initialEditorHeight (std::optional<int> usableDisplayHeight) noexcept
{
    if (! usableDisplayHeight.has_value())
        return uiscale::defaultHeightCap;

    // A usable height of 800 gives 650, 1040 gives the cap of 700, and 500 gives 350, which the
    // minimum then lifts to 400.
    const auto h = std::min (*usableDisplayHeight - uiscale::displayMargin, uiscale::defaultHeightCap);
    return std::max (h, uiscale::baseMinHeight);
}

float fittingUiScale (float factor, std::optional<UiDisplayArea> display) noexcept
{
    if (! display.has_value())
        return factor;

    const auto byHeight = (float) (display->height - uiscale::displayMargin) / (float) uiscale::baseMinHeight;
    const auto byWidth = (float) display->width / (float) uiscale::baseWidth;
    // Two decimals, rounded down, as the log shows it: the applied factor is
    // then the same number whichever display area it came from.
    const auto fits = std::floor (std::min (byHeight, byWidth) * 100.0f) / 100.0f;
    return std::max (uiscale::minFactor, std::min (factor, fits));
}

std::optional<UiScaleLayout> computeUiScale (float currentScale,
                                             float factor,
                                             int currentHeight,
                                             UiHeightSlots& slots,
                                             std::optional<UiDisplayArea> display) noexcept
{
    factor = fittingUiScale (factor, display);
    if (std::abs (factor - currentScale) < 0.01f)
        return std::nullopt;

    UiScaleLayout layout;
    layout.factor = factor;
    layout.maxHeight = (int) (factor * (float) uiscale::baseMaxHeight);
    layout.screenCap =
        display.has_value() ? std::min (display->height - uiscale::displayMargin, layout.maxHeight) : layout.maxHeight;

    // The window the editor gave itself is not remembered over what the
    // band held: a height the screen cut short comes back whole on a
    // taller screen, and a return to the scale gives the same size.
    if (currentHeight != slots.applied || slots[uiScaleBandFor (currentScale)].height <= 0)
        slots[uiScaleBandFor (currentScale)] = { currentHeight, currentScale };

    auto& slot = slots[uiScaleBandFor (factor)];
    if (slot.height <= 0)
        slot = { (int) (factor * (float) uiscale::defaultHeightCap), factor };

    // The minimum wins over the screen cap only when the remembered height
    // is itself below the minimum; a fitting factor keeps the minimum within
    // the cap whenever there is a display.
    layout.minHeight = (int) (factor * (float) uiscale::baseMinHeight);
    const auto wanted = slot.heightAt (factor);
    layout.height = wanted < layout.minHeight ? layout.minHeight : std::min (wanted, layout.screenCap);
    layout.width = (int) (factor * (float) uiscale::baseWidth);
    slots.applied = layout.height;
    return layout;
}
} // namespace alc
