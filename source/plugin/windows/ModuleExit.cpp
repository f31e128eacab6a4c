// The module's exit on Windows. Hosts call the VST 3 module's ExitDll before
// FreeLibrary; the module's static objects are destroyed afterwards, inside
// DllMain, under the loader lock, where a thread can neither end nor be
// joined. So the threads are ended here, while they still can: the reports'
// first (their requests cancelled), then every module thread and the shared
// workers, joined.

#include "core/WorkerPool.h"
#include "net/ModuleThreads.h"
#include "telemetry/ReportThreads.h"

// Declared again, and called, by the patched wrapper's ExitDll
// (cmake/patches/juce_VST3_Wrapper-module-exit.patch).
extern "C" void zarnuModuleExit();

extern "C" void zarnuModuleExit()
{
    alc::ReportThreads::processWide().stop (alc::ReportThreads::shutdownWaitMs);
    alc::ModuleThreads::instance().shutdown();
    alc::WorkerPool::shared().shutdown();
}
