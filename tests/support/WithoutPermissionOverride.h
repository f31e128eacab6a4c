#pragma once

#include <functional>

namespace testing_support
{
// Runs `work` on a thread of its own that obeys file permissions even when
// the tests run as root (its CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH are
// dropped; capabilities belong to a thread on Linux), so that a folder with
// mode 000 is as unreadable to it as it is to a user. Waits for it.
void runWithoutPermissionOverride (const std::function<void()>& work);
} // namespace testing_support
