/*
 * Keeps decoded renders in a list ordered by last use, with a hash index from url to list node. A
 * hit moves its node to the front, and a store evicts from the back until the byte total fits the
 * bound. List, index and total change together under one mutex.
 */
#include "renders/RenderCache.h"

namespace alc
{
RenderCache::RenderCache (size_t capacity) : capacityBytes (capacity) {}

const std::shared_ptr<RenderCache>& RenderCache::shared()
{
    static const auto cache = std::make_shared<RenderCache>();
    return cache;
}

std::shared_ptr<const CachedTrack> RenderCache::find (const std::string& url)
{
    const std::lock_guard lock (mutex);
    const auto found = index.find (url);
    if (found == index.end())
        return nullptr;

    // Splicing relinks the node without copying it, so the iterator held in the index stays valid.
    lru.splice (lru.begin(), lru, found->second);
    return found->second->second;
}

bool RenderCache::contains (const std::string& url) const
{
    const std::lock_guard lock (mutex);
    return index.count (url) != 0;
}

std::vector<std::string> RenderCache::store (const std::string& url, std::shared_ptr<const CachedTrack> track)
{
    std::vector<std::string> evicted;
    if (track == nullptr)
        return evicted;

    // Freed outside the lock: a render's samples are megabytes.
    List released;
    {
        const std::lock_guard lock (mutex);
        // The old render leaves first, so its bytes do not count against the new one; its url is
        // not among those returned.
        if (const auto existing = index.find (url); existing != index.end())
        {
            heldBytes -= existing->second->second->bytes();
            released.splice (released.end(), lru, existing->second);
            index.erase (existing);
        }

        if (track->bytes() > capacityBytes)
            return evicted;

        heldBytes += track->bytes();
        lru.emplace_front (url, std::move (track));
        index[url] = lru.begin();

        // Stops before the new render, which is in front and fits alone: with a bound of 100 and
        // 40 (oldest) and 50 held, adding 30 makes 120, and dropping the 40 leaves 80.
        while (heldBytes > capacityBytes)
        {
            auto oldest = std::prev (lru.end());
            heldBytes -= oldest->second->bytes();
            evicted.push_back (oldest->first);
            index.erase (oldest->first);
            released.splice (released.end(), lru, oldest);
        }
    }
    return evicted;
}

size_t RenderCache::size() const
{
    const std::lock_guard lock (mutex);
    return lru.size();
}

size_t RenderCache::bytes() const
{
    const std::lock_guard lock (mutex);
    return heldBytes;
}

void RenderCache::clear()
{
    // Declared ahead of the lock, so destroyed after it: the samples are freed with the mutex
    // released.
    List released;
    const std::lock_guard lock (mutex);
    released.swap (lru);
    index.clear();
    heldBytes = 0;
}
} // namespace alc
