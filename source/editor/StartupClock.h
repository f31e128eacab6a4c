#pragma once

namespace alc
{
// The millisecond counter at the latest editor construction. Every
// "rel_ms" and "c_rel_ms" in the log counts from it, so the start-up marks
// of the editor, the page and the loaders line up. Any thread.
void resetStartupBaseline() noexcept;
double startupBaselineMs() noexcept;
double msSinceStartupBaseline() noexcept;
} // namespace alc
