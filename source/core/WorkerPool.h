#pragma once

#include <functional>
#include <memory>

namespace alc
{
// A few worker threads shared by every instance for the module's life, for
// CPU work that a loading thread waits for (converting a render in parallel).
// The calling thread always works too, so a call finishes even when no worker
// could be started or all are busy with another call, and its result never
// depends on how many threads took part.
//
// The workers start with the first call and are joined when the module
// unloads (static destruction; on Windows the module's exit entry point,
// see shutdown()): a worker finishes the item it runs, none starts another.
// A call made after that runs on the calling thread alone.
class WorkerPool
{
    struct Job;
    struct State;

public:
    static WorkerPool& shared();

    // Items handed to the workers, for a caller that goes on with other work
    // meanwhile. Waiting runs here the items no worker has taken yet, then
    // waits for those that run; a batch waits when it goes.
    class Batch
    {
    public:
        Batch() = default;
        Batch (Batch&& other) noexcept;
        Batch& operator= (Batch&& other) noexcept;
        ~Batch();

        void wait() noexcept;

    private:
        friend class WorkerPool;
        Batch (State& state, std::shared_ptr<Job> job) noexcept;

        State* state = nullptr;
        std::shared_ptr<Job> job;
    };

    // Queues task (0) .. task (count - 1) for the workers. task must not throw.
    Batch start (int count, std::function<void (int)> task);

    // Runs task (0) .. task (count - 1), each once, spread over the workers
    // and this thread; returns when all have run. task must not throw.
    void forEach (int count, const std::function<void (int)>& task);

    // How many threads a call can use at most: the workers and the caller.
    int concurrency();

    // What unloading does, ahead of it: the workers end and are joined. On
    // Windows static destruction runs inside DllMain, under the loader lock,
    // where no thread can end: the module's exit entry point calls this first,
    // and the destructor only lets go of workers still there.
    void shutdown();

    WorkerPool (const WorkerPool&) = delete;
    WorkerPool& operator= (const WorkerPool&) = delete;

private:
    explicit WorkerPool (State& state);
    State& state;
};
} // namespace alc
