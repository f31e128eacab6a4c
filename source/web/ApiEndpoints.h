#pragma once

#include "web/CacheListings.h"

#include <juce_core/juce_core.h>

#include <vector>

// Bodies of the page's "api/" data endpoints that are more than a JSON dump
// of one source.
namespace alc
{
// "[" peaks joined by "," "]", each "%f"; NaN and infinities as "0".
juce::String waveformPeaksJson (const std::vector<float>& peaks);

// The cached track ids as a JSON array, in listing order; logs the count
// and a sample.
juce::String cachedTrackIdsJson (const CacheListings::Listing& listing);

// {trackId: [tonalities...]} for every cached track that has any; logs
// how many.
juce::String cachedTonalitiesJson (const CacheListings::Listing& listing);

// [{"id", "entry", ...}] for every cached track, in listing order: what each
// keeps for offline use (cachedTrackEntryForPage); logs how many are whole.
juce::String cachedTrackEntriesJson (const CacheListings::Listing& listing);

// The diagnostics log after a flush, its last diagnosticsLogMaxBytes at most
// (from the start of a line); empty when it cannot be read.
inline constexpr juce::int64 diagnosticsLogMaxBytes = 4 * 1024 * 1024;
juce::MemoryBlock diagnosticsLogBytes();
} // namespace alc
