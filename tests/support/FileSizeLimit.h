#pragma once

#if defined(_WIN32)
namespace testing_support
{
// Windows has no per-process limit on file size: this does nothing there, and
// the tests that need it carry the label linux-only.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit (unsigned long long) {}

    ScopedFileSizeLimit (const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator= (const ScopedFileSizeLimit&) = delete;
};
} // namespace testing_support
#else
#include <csignal>
#include <sys/resource.h>

namespace testing_support
{
// While it lives, this process cannot grow a file beyond `bytes`: writes past
// it fail (EFBIG) as they would on a full disk. Restores the old limit after.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit (rlim_t bytes)
    {
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        getrlimit (RLIMIT_FSIZE, &previous);
        auto tight = previous;
        tight.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &tight);
    }

    ~ScopedFileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

    ScopedFileSizeLimit (const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator= (const ScopedFileSizeLimit&) = delete;

private:
    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
};
} // namespace testing_support
#endif
