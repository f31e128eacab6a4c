#pragma once

#include "renders/CachedTrack.h"

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace alc
{
// The renders kept for the module's life, whoever fetched them: those the
// page asked to have ready (prefetched) and those played. Least recently used
// go first once their bytes pass the bound. Editors come and go; the renders
// stay, so reopening the window fetches nothing again. Any thread.
class RenderCache
{
public:
    // Sized for the page's working set: 16 renders of 32 beats (16 s at
    // 120 BPM), stereo at 48 kHz, fit even as audio that does not compress
    // (47 MiB of 16-bit samples, a little more coded); music codes to about
    // two thirds of that, and the rest holds the few played beyond the set.
    // A slower tempo's longer render counts for more.
    static constexpr size_t defaultCapacityBytes = 56u * 1024u * 1024u;

    explicit RenderCache (size_t capacityBytes = defaultCapacityBytes);

    // The module's cache. Shared, so that a thread still finishing when the
    // module unloads keeps it alive until it lets go.
    static const std::shared_ptr<RenderCache>& shared();

    // The render if it is kept (and now the most recently used), else null.
    std::shared_ptr<const CachedTrack> find (const std::string& url);
    bool contains (const std::string& url) const;

    // Keeps track under url, replacing what was kept there, and lets the
    // least recently used go while the bytes exceed the bound. A render
    // larger than the whole bound is not kept (what was kept under url goes).
    // Returns the urls let go, for the caller's log.
    std::vector<std::string> store (const std::string& url, std::shared_ptr<const CachedTrack> track);

    // The rate renders are converted for when they are stored: the host's
    // (its last prepare); 0 until one is known, and they stay at the file's.
    void setTargetRate (double rate) noexcept { targetRate.store (rate); }
    double getTargetRate() const noexcept { return targetRate.load(); }

    size_t size() const;
    size_t bytes() const;
    size_t capacity() const noexcept { return capacityBytes; }
    void clear();

    RenderCache (const RenderCache&) = delete;
    RenderCache& operator= (const RenderCache&) = delete;

private:
    using Entry = std::pair<std::string, std::shared_ptr<const CachedTrack>>;
    using List = std::list<Entry>;

    const size_t capacityBytes;
    std::atomic<double> targetRate { 0.0 };
    mutable std::mutex mutex;
    List lru; // front: most recently used
    std::unordered_map<std::string, List::iterator> index;
    size_t heldBytes = 0;
};
} // namespace alc
