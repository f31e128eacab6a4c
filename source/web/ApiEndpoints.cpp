/*
 * Turns cache listings, waveform peaks and the diagnostics log into the bodies that the page's
 * endpoints return. The listing functions only read the CacheListings::Listing they are given, so
 * one listing can serve several of them, and each logs what it returned. Track order comes from
 * the listing and is not changed here. The diagnostics log is read afresh from disk on each call,
 * with its size bounded.
 */
#include "web/ApiEndpoints.h"

#include "diagnostics/DiagnosticLog.h"
#include "json/JsonWriter.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace alc
{
namespace
{
    const juce::String emDash = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94"));
}

juce::String waveformPeaksJson (const std::vector<float>& peaks)
{
    juce::String json ("[");
    // An estimate to avoid regrowing: a peak such as "0.123456" takes 8 characters and its comma
    // one more, and the 2 is for the brackets. Longer values still fit, as the string grows when
    // needed.
    json.preallocateBytes (peaks.size() * 10 + 2);

    for (size_t i = 0; i < peaks.size(); ++i)
    {
        if (i > 0)
            json << ",";

        // JSON has no NaN or infinity, and "%f" would print them as words that make the whole
        // array unparsable.
        if (std::isfinite (peaks[i]))
        {
            // Room for the longest finite float: a sign, 39 digits, the point, 6 decimals and the
            // terminator make 48 characters.
            char text[64];
            std::snprintf (text, sizeof (text), "%f", (double) peaks[i]);
            json << text;
        }
        else
        {
            json << "0";
        }
    }

    return json + "]";
}

juce::String cachedTrackIdsJson (const CacheListings::Listing& listing)
{
    const auto& ids = listing.trackIds;

    juce::Array<juce::var> array;
    for (const auto& id : ids)
        array.add (id);

    juce::StringArray sample;
    // The bound keeps a listing with fewer than three ids from being read past its end.
    for (int i = 0; i < juce::jmin (3, ids.size()); ++i)
        sample.add (ids[i]);

    diagLog ("[CACHE-DIAG] /api/cached-track-ids hit " + emDash + " returned " + juce::String (ids.size())
             + " ids; sample: " + sample.joinIntoString (","));

    return json::toText (juce::var (array), true);
}

juce::String cachedTonalitiesJson (const CacheListings::Listing& listing)
{
    auto* object = new juce::DynamicObject();
    // The var takes a counted reference and so owns the object. The raw pointer is used only to
    // fill it and stays valid as long as result lives.
    const juce::var result (object);

    for (const auto& [id, keys] : listing.tonalities)
    {
        juce::Array<juce::var> values;
        for (const auto key : keys)
            values.add (key);
        object->setProperty (id, values);
    }

    diagLog ("[CACHE-DIAG] /api/cached-tracks-tonalities returned " + juce::String ((int) listing.tonalities.size())
             + " tonal tracks");

    return json::toText (result, true);
}

juce::String cachedTrackEntriesJson (const CacheListings::Listing& listing)
{
    juce::Array<juce::var> array;
    int whole = 0;
    for (const auto& [id, stored] : listing.entries)
    {
        auto entry = cachedTrackEntryForPage (id, stored);
        // A pack's own samples, each draggable from the row as it lies.
        if (const auto stems = listing.stems.find (id); stems != listing.stems.end())
            if (auto* object = entry.getDynamicObject())
            {
                // The entry's var refers to this same object, so setting the property changes the
                // entry added below. An entry that is not an object is passed on without stems.
                juce::Array<juce::var> names;
                for (const auto& name : stems->second)
                    names.add (name);
                object->setProperty ("stems", names);
            }
        array.add (entry);
        // Tracks in other states are still returned; they are only left out of the logged count.
        whole += stored.state == StoredTrackEntry::State::ok ? 1 : 0;
    }

    diagLog ("[CACHE-DIAG] /api/cached-tracks.json returned " + juce::String ((int) listing.entries.size())
             + " tracks, " + juce::String (whole) + " with their entry");

    return json::toText (juce::var (array), true);
}

juce::MemoryBlock diagnosticsLogBytes()
{
    auto& log = DiagnosticLog::instance();
    // What the logger still holds in memory must reach the file before it is opened and measured,
    // or the newest lines would be missing.
    log.flush();

    juce::MemoryBlock bytes;
    const auto file = log.getLogFile();
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return bytes;

    // The file grows all session (it turns over only when a log is created),
    // and a page can make it grow: only its end, from a line's start.
    const auto size = in.getTotalLength();
    // A 5 MiB log is read from 1 MiB on; one of 4 MiB or less is read whole from 0.
    const auto start = juce::jmax<juce::int64> (0, size - diagnosticsLogMaxBytes);
    in.setPosition (start);
    // The count comes from the size measured above, so lines written during the read do not
    // lengthen the result.
    in.readIntoMemoryBlock (bytes, size - start);

    if (start > 0)
    {
        const auto* data = static_cast<const char*> (bytes.getData());
        const auto* newline = static_cast<const char*> (std::memchr (data, '\n', bytes.getSize()));
        // The cut can fall inside a line or a multi-byte character, so everything through the
        // first newline goes: with "ail\nnext" the newline is at 3 and 4 bytes are dropped. If
        // there is no newline, nothing remains.
        const auto skip = newline != nullptr ? (size_t) (newline - data) + 1 : bytes.getSize();
        bytes.removeSection (0, skip);
    }
    return bytes;
}
} // namespace alc
