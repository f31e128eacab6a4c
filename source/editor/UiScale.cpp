/*
 * Sizes the editor window for a display and a scale factor by plain arithmetic, with no state of
 * its own. The heights remembered per band live in the caller's slots, which computeUiScale first
 * writes for the old scale and then reads for the new one. Products are cut to whole pixels, not
 * rounded.
 */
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

int& UiHeightSlots::operator[] (UiScaleBand band) noexcept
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

std::optional<UiScaleLayout> computeUiScale (float currentScale,
                                             float factor,
                                             int currentHeight,
                                             UiHeightSlots& slots,
                                             std::optional<int> usableDisplayHeight) noexcept
{
    if (std::abs (factor - currentScale) < 0.01f)
        return std::nullopt;

    UiScaleLayout layout;
    layout.maxHeight = (int) (factor * (float) uiscale::baseMaxHeight);
    layout.screenCap = usableDisplayHeight.has_value()
                           ? std::min (*usableDisplayHeight - uiscale::displayMargin, layout.maxHeight)
                           : layout.maxHeight;

    // This store must come before the read below: from 1.0 to 1.1 both scales share band r, so the
    // current height carries over unscaled.
    slots[uiScaleBandFor (currentScale)] = currentHeight;

    auto& slot = slots[uiScaleBandFor (factor)];
    // At 1.25 a first visit stores 875. The slot keeps that even if the screen cap lowers the
    // returned height.
    if (slot <= 0)
        slot = (int) (factor * (float) uiscale::defaultHeightCap);

    // The minimum wins over the screen cap only when the remembered height
    // is itself below the minimum; a tall remembered height is capped even
    // below the minimum, so the window never outgrows a small screen.
    layout.minHeight = (int) (factor * (float) uiscale::baseMinHeight);
    layout.height = slot < layout.minHeight ? layout.minHeight : std::min (slot, layout.screenCap);
    layout.width = (int) (factor * (float) uiscale::baseWidth);
    return layout;
}
} // namespace alc
