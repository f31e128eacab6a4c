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
    long threadStacksKiB = 0; // part of anonymous: mappings that look like a thread's stack
    size_t allocatedBytes = 0; // handed out by malloc and not yet freed
    size_t freeHeldBytes = 0; // freed but kept by the allocator

    // Once the allocator has given back what it can.
    static ProcessMemory now()
    {
        malloc_trim (0);
        ProcessMemory memory;
        std::ifstream smaps ("/proc/self/smaps");
        std::string line, name;
        long mappingKiB = 0;
        bool stackShaped = false;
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
                const auto dash = first.find ('-');
                const auto start = std::stoull (first.substr (0, dash), nullptr, 16);
                const auto end = std::stoull (first.substr (dash + 1), nullptr, 16);
                mappingKiB = (long) ((end - start) / 1024);
                // glibc's default thread stack: 8 MiB, read-write, private, anonymous.
                stackShaped = name.empty() && perms == "rw-p" && mappingKiB == 8192;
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
            {
                memory.anonymousKiB += kib;
                if (stackShaped || name == "[stack]")
                    memory.threadStacksKiB += kib;
            }
        }
        const auto info = mallinfo2();
        memory.allocatedBytes = info.uordblks + info.hblkhd;
        memory.freeHeldBytes = info.fordblks;
        return memory;
    }
};
} // namespace testing_support
