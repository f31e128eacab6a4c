#include "plugin/VolumeParameterRelay.h"

namespace alc
{
void VolumeParameterRelay::beginPageGesture()
{
    if (pageGestureOpen)
        return;
    pageGestureOpen = true;
    parameter.beginChangeGesture();
}

void VolumeParameterRelay::endPageGesture()
{
    if (! pageGestureOpen)
        return;
    pageGestureOpen = false;
    parameter.endChangeGesture();
}

void VolumeParameterRelay::setFromPage (float volume)
{
    if (pageGestureOpen)
    {
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (volume));
        return;
    }

    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (volume));
    parameter.endChangeGesture();
}
} // namespace alc
