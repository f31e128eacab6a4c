#pragma once

// What this process holds in memory, from /proc/self/smaps: proportional set
// size split by what backs it, and what the C allocator has handed out
// against what it keeps free. For tests and benchmarks that print figures.

#include <cstddef>
#include <fstream>
#include <malloc.h>
#include <sstream>
#include <string>

namespace testing_support
{
struct ProcessMemory
{
    long pssKiB = 0;
    long fileKiB = 0; // mapped files: code, data and read-only resources
    long heapKiB = 0; // the main allocator arena ([heap])
    long anonymousKiB = 0; // other arenas, large allocations, thread stacks
    size_t allocatedBytes = 0; // handed out by malloc and not yet freed

    // Once the allocator has given back what it can.
    static ProcessMemory now()
    {
        malloc_trim (0);
        ProcessMemory memory;
        std::ifstream smaps ("/proc/self/smaps");
        std::string line, name;
        while (std::getline (smaps, line))
        {
            std::istringstream fields (line);
            std::string first;
            fields >> first;
            if (first.find ('-') != std::string::npos && first.back() != ':')
            {
                // "start-end perms offset dev inode [name]"
                std::string perms, offset, dev, inode;
                fields >> perms >> offset >> dev >> inode;
                name.clear();
                std::getline (fields >> std::ws, name);
                continue;
            }
            if (first != "Pss:")
                continue;
            long kib = 0;
            fields >> kib;
            memory.pssKiB += kib;
            if (! name.empty() && name[0] == '/')
                memory.fileKiB += kib;
            else if (name == "[heap]")
                memory.heapKiB += kib;
            else
                memory.anonymousKiB += kib;
        }
        const auto info = mallinfo2();
        memory.allocatedBytes = info.uordblks + info.hblkhd;
        return memory;
    }
};
} // namespace testing_support
