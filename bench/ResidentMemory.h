#pragma once
// This process's resident set, in KiB, as the kernel reports it (0 when it cannot be read):
// what the memory benchmarks measure a run's growth with.

#include <fstream>
#include <string>

namespace chat::bench {

inline long RssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

}  // namespace chat::bench
