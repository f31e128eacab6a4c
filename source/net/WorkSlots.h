#pragma once

#include <atomic>
#include <memory>

namespace alc
{
// A fixed number of places for one kind of background work, so that a page
// asking for it in a loop cannot start a thread per request: work holds a
// slot for as long as it lives and is refused when none is free. A slot is a
// token released when its last copy goes (with the work's callbacks, say,
// whether they ran or were dropped), also after this object is gone.
// Any thread.
class WorkSlots
{
public:
    explicit WorkSlots (int capacityToUse) : capacity (capacityToUse) {}

    // Null when every slot is taken.
    std::shared_ptr<void> tryTake()
    {
        auto counter = used;
        for (auto current = counter->load(); current < capacity;)
            if (counter->compare_exchange_weak (current, current + 1))
                return std::shared_ptr<void> (counter.get(), [counter] (void*) { --*counter; });
        return nullptr;
    }

    int inUse() const { return used->load(); }

private:
    const int capacity;
    const std::shared_ptr<std::atomic<int>> used = std::make_shared<std::atomic<int>> (0);
};
} // namespace alc
