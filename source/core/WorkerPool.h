#pragma once

#include <functional>

namespace alc
{
// A few worker threads shared by every instance for the module's life, for
// CPU work that a loading thread waits for (converting a render in parallel).
// The calling thread always works too, so a call finishes even when no worker
// could be started or all are busy with another call, and its result never
// depends on how many threads took part.
//
// The workers start with the first call and are joined when the module
// unloads (static destruction): a worker finishes the item it runs, none
// starts another. A call made after that runs on the calling thread alone.
class WorkerPool
{
public:
    static WorkerPool& shared();

    // Runs task (0) .. task (count - 1), each once, spread over the workers
    // and this thread; returns when all have run. task must not throw.
    void forEach (int count, const std::function<void (int)>& task);

    // How many threads a call can use at most: the workers and the caller.
    int concurrency();

    WorkerPool (const WorkerPool&) = delete;
    WorkerPool& operator= (const WorkerPool&) = delete;

private:
    struct State;
    explicit WorkerPool (State& state);
    State& state;
};
} // namespace alc
