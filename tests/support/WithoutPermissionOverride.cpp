#include "support/WithoutPermissionOverride.h"

#if ! defined(_WIN32)
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <stdexcept>
#include <thread>

namespace testing_support
{
#if defined(_WIN32)
// No user overrides file modes on Windows (the tests of POSIX modes are
// linux-only): the work runs as it is, on a thread of its own as elsewhere.
void runWithoutPermissionOverride (const std::function<void()>& work)
{
    std::thread worker (work);
    worker.join();
}
#else
void runWithoutPermissionOverride (const std::function<void()>& work)
{
    std::exception_ptr failure;

    std::thread worker (
        [&]
        {
            __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
            __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};

            if (syscall (SYS_capget, &header, data) != 0)
            {
                failure = std::make_exception_ptr (std::runtime_error ("capget failed"));
                return;
            }

            data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
            if (syscall (SYS_capset, &header, data) != 0)
            {
                failure = std::make_exception_ptr (std::runtime_error ("capset failed"));
                return;
            }

            try
            {
                work();
            }
            catch (...)
            {
                failure = std::current_exception();
            }
        });

    worker.join();
    if (failure)
        std::rethrow_exception (failure);
}
#endif
} // namespace testing_support
