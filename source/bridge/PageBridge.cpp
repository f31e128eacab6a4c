#include "bridge/PageBridge.h"

#include "bridge/PagePayload.h"
#include "bridge/PageVocabulary.h"
#include "core/Defaults.h"
#include "library/TrackEntry.h"
#include "net/TestFetch.h"
#include "renders/RenderSelection.h"

#include <cmath>

namespace alc
{
namespace
{
    // Leaves the function empty, which is how isNativeFunction tells an event from a native
    // function.
    PageBinding event (const char* name, PageEventListener listener) { return { name, std::move (listener), nullptr }; }

    // Renders come from the network, or from the renders kept with the very
    // track the request names; never from anywhere else on disk.
    bool isAllowedRenderAddress (const juce::var& request)
    {
        const auto address = request.getProperty ("urlTemplate", {}).toString();
        if (address.isEmpty() || address.startsWith ("http://") || address.startsWith ("https://")
            || address.startsWith ("data:"))
            return true;
        return isTrackRenderPath (request.getProperty ("trackId", {}).toString(), address);
    }

    // Every tempo gets its own copy of the address: a long address times many
    // tempos would be gigabytes. Renders exist for a few dozen tempos.
    juce::var withinPlayRequestLimits (const juce::var& request)
    {
        auto* object = request.getDynamicObject();
        if (object == nullptr)
            return request;

        const auto bpms = request.getProperty ("availableBpms", {});
        const auto urlTemplate = request.getProperty ("urlTemplate", {});
        const bool tooManyTempos = bpms.isArray() && bpms.size() > (int) page::maxPlayTempos;
        const bool addressTooLong = urlTemplate.isString() && urlTemplate.toString().length() > page::maxAddressLength;
        const bool notAllowed = ! addressTooLong && urlTemplate.isString() && ! isAllowedRenderAddress (request);
        if (! tooManyTempos && ! addressTooLong && ! notAllowed)
            return request;

        auto* limited = new juce::DynamicObject();
        for (const auto& property : object->getProperties())
            limited->setProperty (property.name, property.value);
        if (tooManyTempos)
        {
            juce::Array<juce::var> first;
            for (int i = 0; i < (int) page::maxPlayTempos; ++i)
                first.add (bpms[i]);
            limited->setProperty ("availableBpms", first);
        }
        if (addressTooLong || notAllowed)
            limited->setProperty ("urlTemplate", juce::String()); // no such render: refused as invalid
        return juce::var (limited);
    }

    // Key down and key up share one action and differ only in the flag captured here. A missing,
    // zero or unreadable key gives 0 and is dropped, which keeps the action's promise of never
    // seeing 0.
    PageBinding forwardKey (const char* name, const PageActions& actions, bool keyDown)
    {
        return event (name,
                      [forward = actions.forwardKey, keyDown] (const juce::var& p)
                      {
                          if (const auto key = payload::integer (p, "key", 0); key != 0)
                              forward (key, keyDown);
                      });
    }
} // namespace

PlayRequest readPlayRequest (const juce::var& payload)
{
    PlayRequest request;
    request.trackId = payload.getProperty ("trackId", {}).toString();
    request.urlTemplate = payload.getProperty ("urlTemplate", {}).toString().toStdString();
    request.keepPitch = ! payload.getProperty ("keepPitch", true).equals (juce::var (false));
    if (const auto* tempos = payload.getProperty ("availableBpms", {}).getArray())
    {
        request.hasTempoList = true;
        request.tempoCount = tempos->size();
        request.renders = buildTrackRenderMap (request.urlTemplate, *tempos);
    }
    return request;
}

std::vector<PageBinding> makePageBindings (const PageActions& a)
{
    std::vector<PageBinding> bindings;

    bindings.push_back (event (page::fromPage::startDrag,
                               [f = a.startDrag] (const juce::var& p) { f (payload::text (p, "alcPath")); }));

    bindings.push_back (event (page::fromPage::downloadTrackToCache,
                               [f = a.downloadTrackToCache] (const juce::var& p)
                               {
                                   const auto size = payload::number (p, "size", -1.0);
                                   const auto bytes =
                                       size == -1.0 ? juce::int64 { -1 }
                                       : size >= 0.0 && size < 9007199254740992.0 && size == std::floor (size)
                                           ? (juce::int64) size
                                           : juce::int64 { -2 };
                                   f (payload::text (p, "url"),
                                      payload::text (p, "fileName", "track.alc"),
                                      payload::text (p, "trackId"),
                                      bytes,
                                      payload::text (p, "sha256"),
                                      p.getProperty ("entry", {}));
                               }));

    bindings.push_back (
        event (page::fromPage::startDragCached,
               [f = a.startDragCached] (const juce::var& p)
               { f (payload::text (p, "trackId"), payload::text (p, "fileName"), withinPlayRequestLimits (p)); }));
    bindings.push_back (event (page::fromPage::playElement,
                               [f = a.playElement] (const juce::var& p)
                               { f (readPlayRequest (withinPlayRequestLimits (p))); }));

    bindings.push_back (event (page::fromPage::stopPlayback, [f = a.stopPlayback] (const juce::var&) { f(); }));

    // A text such as "nan" reads as a NaN number: only finite volumes go on.
    bindings.push_back (event (page::fromPage::setVolume,
                               [f = a.setVolume] (const juce::var& p)
                               {
                                   const auto volume =
                                       payload::number (p, "volume", static_cast<double> (defaultVolume));
                                   if (std::isfinite (volume))
                                       f (volume);
                               }));

    bindings.push_back (
        event (page::fromPage::completeOnboarding, [f = a.completeOnboarding] (const juce::var&) { f(); }));

    bindings.push_back (event (page::fromPage::saveTokens,
                               [f = a.saveTokens] (const juce::var& p)
                               { f (payload::text (p, "at"), payload::text (p, "rt")); }));

    bindings.push_back (event (page::fromPage::saveFilterState,
                               [f = a.saveFilterState] (const juce::var& p) { f (payload::text (p, "state")); }));

    bindings.push_back (event (page::fromPage::setEditorSize,
                               [f = a.setEditorSize] (const juce::var& p)
                               {
                                   // Narrowed first: a double beyond float's range has no float.
                                   const auto asked = juce::jlimit (0.0,
                                                                    2.0 * static_cast<double> (page::maxEditorScale),
                                                                    payload::number (p, "factor", 1.0));
                                   const auto factor = static_cast<float> (asked);
                                   if (factor >= page::minEditorScale && factor <= page::maxEditorScale)
                                       f (factor);
                               }));

    bindings.push_back (
        event (page::fromPage::uiLog, [f = a.uiLog] (const juce::var& p) { f (payload::text (p, "msg")); }));

    bindings.push_back (
        event (page::fromPage::openUrl, [f = a.openUrl] (const juce::var& p) { f (payload::text (p, "url")); }));

    bindings.push_back (event (page::fromPage::textInputFocused,
                               [f = a.textInputFocused] (const juce::var& p)
                               {
                                   f (payload::integer (p, "x", 0),
                                      payload::integer (p, "y", 0),
                                      payload::integer (p, "width", 200),
                                      payload::integer (p, "height", 36),
                                      payload::text (p, "value"));
                               }));

    // The native field hides itself on Return and on loss of focus.
    bindings.push_back (event (page::fromPage::textInputBlurred, [] (const juce::var&) {}));

    bindings.push_back ({ page::functions::getWaveformPeaks,
                          nullptr,
                          [f = a.waveformPeaks] (const juce::Array<juce::var>&, NativeFunctionCompletion complete)
                          { complete (peaksForPage (f())); } });

    bindings.push_back (
        { page::functions::posTestFetch,
          nullptr,
          [f = a.testFetch] (const juce::Array<juce::var>& args, NativeFunctionCompletion complete)
          {
              const auto url = args.size() > 0 ? args[0].toString() : juce::String();
              if (url.isEmpty())
                  complete (testFetchEmptyUrlAnswer());
              else
                  f (url, args.size() > 1 ? args[1].toString() : juce::String ("juce"), std::move (complete));
          } });

    bindings.push_back (event (page::fromPage::setWorkingSet,
                               [f = a.setWorkingSet] (const juce::var& p)
                               {
                                   // Far more than a page shows at once; the rest would
                                   // only churn the prefetch cache.
                                   std::vector<std::string> urls;
                                   for (const auto& url : payload::nonEmptyTexts (p, "urls"))
                                       if (urls.size() < page::maxWorkingSetUrls)
                                           urls.push_back (url.toStdString());
                                   f (urls, payload::text (p, "currentUrl").toStdString());
                               }));

    bindings.push_back (forwardKey (page::fromPage::forwardKeyDown, a, true));
    bindings.push_back (forwardKey (page::fromPage::forwardKeyUp, a, false));

    bindings.push_back (event (page::fromPage::setStandaloneTempo,
                               [f = a.setStandaloneTempo] (const juce::var& p)
                               {
                                   if (const auto bpm = payload::integer (p, "bpm", 0); bpm != 0)
                                       f (bpm);
                               }));

    bindings.push_back (
        event (page::fromPage::beginVolumeGesture, [f = a.beginVolumeGesture] (const juce::var&) { f(); }));
    bindings.push_back (event (page::fromPage::endVolumeGesture, [f = a.endVolumeGesture] (const juce::var&) { f(); }));

    bindings.push_back (event (page::fromPage::saveDisplaySettings,
                               [f = a.saveDisplaySettings] (const juce::var& p)
                               {
                                   auto theme = payload::text (p, "theme");
                                   if (theme.length() > page::maxThemeNameLength)
                                       theme.clear();
                                   auto scale = payload::number (p, "uiScale", 0.0);
                                   if (! (scale >= static_cast<double> (page::minEditorScale)
                                          && scale <= static_cast<double> (page::maxEditorScale)))
                                       scale = 0.0;
                                   if (theme.isNotEmpty() || scale != 0.0)
                                       f (theme, scale);
                               }));

    return bindings;
}

juce::var makeInitialState (int currentHostBpm, float volume)
{
    auto* state = new juce::DynamicObject();
    state->setProperty ("currentHostBpm", currentHostBpm);
    state->setProperty ("alsFormat", false);
    state->setProperty ("volume", volumeForPage (volume));
    return juce::var (state);
}

double volumeForPage (float volume) { return std::round (static_cast<double> (volume) * 10000.0) / 10000.0; }

juce::Array<juce::var> peaksForPage (const std::vector<float>& peaks)
{
    juce::Array<juce::var> values;
    values.ensureStorageAllocated ((int) peaks.size());
    // JSON has no NaN or infinity. A bad peak becomes 0 and is not skipped, so the others keep
    // their positions.
    for (const auto peak : peaks)
        values.add (std::isfinite (peak) ? (double) peak : 0.0);
    return values;
}
} // namespace alc
