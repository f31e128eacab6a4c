#include "core/WorkerPool.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace alc
{
namespace
{
    // Few: the host's own threads and the other instances come first, and a
    // conversion gains little beyond four threads.
    int workerCountForThisMachine()
    {
        const auto cores = static_cast<int> (std::thread::hardware_concurrency());
        return std::clamp (cores - 1, 1, 3);
    }
} // namespace

struct WorkerPool::Job
{
    std::function<void (int)> task;
    int count = 0;
    int next = 0; // the next item to claim
    int done = 0;
};

struct WorkerPool::State
{
    std::mutex mutex;
    std::condition_variable wake; // work queued, or stopping
    std::condition_variable itemDone;
    // Jobs with items left to claim, in the order they came.
    std::vector<std::shared_ptr<Job>> jobs;
    std::vector<std::thread> workers;
    bool started = false;
    bool stopping = false;

    // Claims the next item of job, or returns -1 when none is left. Under mutex.
    static int claim (Job& job) { return job.next < job.count ? job.next++ : -1; }

    void forget (const std::shared_ptr<Job>& job)
    {
        jobs.erase (std::remove (jobs.begin(), jobs.end(), job), jobs.end());
    }

    void finishItem (Job& job, std::unique_lock<std::mutex>& lock)
    {
        lock.lock();
        if (++job.done == job.count)
            itemDone.notify_all();
    }

    void work()
    {
        std::unique_lock lock (mutex);

        for (;;)
        {
            wake.wait (lock, [this] { return stopping || ! jobs.empty(); });

            if (stopping)
                return;

            // The newest call first: its caller (a play) should not wait
            // behind earlier ones (prefetches), whose callers keep working
            // on them meanwhile.
            const auto job = jobs.back();
            const auto item = claim (*job);

            if (item < 0)
            {
                forget (job);
                continue;
            }

            lock.unlock();
            job->task (item);
            finishItem (*job, lock);
        }
    }

    void startWorkers()
    {
        started = true;

        try
        {
            for (int i = workerCountForThisMachine(); i > 0; --i)
                workers.emplace_back ([this] { work(); });
        }
        catch (const std::system_error&)
        {
            // No thread to spare: the callers do the work with those there are.
        }
    }

    // Workers that cannot be joined (Windows' loader lock) are let go: each
    // ends as soon as it may.
    void stop (bool mayJoin)
    {
        std::vector<std::thread> ending;
        {
            const std::lock_guard lock (mutex);
            stopping = true;
            ending.swap (workers);
        }
        wake.notify_all();

        for (auto& worker : ending)
            if (mayJoin)
                worker.join();
            else
                worker.detach();
    }
};

WorkerPool& WorkerPool::shared()
{
    // The state is never destroyed, so a call that comes after the workers
    // were joined (another static's destructor, a thread the host left
    // running) still finds it and runs on its own thread.
    static auto& state = *new State();
    static WorkerPool pool { state };
    static const struct Joiner
    {
#if defined(_WIN32)
        // Inside DllMain no thread can end: shutdown() came first, from the
        // module's exit entry point, unless the host skipped it.
        ~Joiner() { state.stop (false); }
#else
        ~Joiner() { state.stop (true); }
#endif
    } joiner;
    return pool;
}

void WorkerPool::shutdown() { state.stop (true); }

WorkerPool::WorkerPool (State& s) : state (s) {}

int WorkerPool::concurrency()
{
    const std::lock_guard lock (state.mutex);

    if (! state.started && ! state.stopping)
        state.startWorkers();

    return static_cast<int> (state.workers.size()) + 1;
}

WorkerPool::Batch WorkerPool::start (int count, std::function<void (int)> task)
{
    auto job = std::make_shared<Job>();
    job->task = std::move (task);
    job->count = std::max (count, 0);

    const std::lock_guard lock (state.mutex);

    if (! state.started && ! state.stopping)
        state.startWorkers();

    if (job->count > 0 && ! state.stopping && ! state.workers.empty())
    {
        state.jobs.push_back (job);
        state.wake.notify_all();
    }

    return Batch (state, std::move (job));
}

void WorkerPool::forEach (int count, const std::function<void (int)>& task)
{
    if (count > 0)
        start (count, task).wait();
}

WorkerPool::Batch::Batch (State& s, std::shared_ptr<Job> j) noexcept : state (&s), job (std::move (j)) {}

WorkerPool::Batch::Batch (Batch&& other) noexcept : state (other.state), job (std::move (other.job)) {}

WorkerPool::Batch& WorkerPool::Batch::operator= (Batch&& other) noexcept
{
    if (this != &other)
    {
        wait();
        state = other.state;
        job = std::move (other.job);
    }
    return *this;
}

WorkerPool::Batch::~Batch() { wait(); }

void WorkerPool::Batch::wait() noexcept
{
    if (job == nullptr)
        return;

    std::unique_lock lock (state->mutex);

    for (auto item = State::claim (*job); item >= 0; item = State::claim (*job))
    {
        lock.unlock();
        job->task (item);
        state->finishItem (*job, lock);
    }

    // Every item is claimed: wait for those the workers still run.
    state->forget (job);
    state->itemDone.wait (lock, [this] { return job->done == job->count; });
    lock.unlock();
    job.reset();
}
} // namespace alc
