#pragma once

// Resident memory of the benchmark process, for figures printed beside the times: the
// current and the peak resident set (VmRSS, VmHWM), and a reset of the peak to the current
// size (clear_refs 5), so that a step's own peak can be read after it.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace bench {

inline double statusMiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + std::strlen(field), nullptr) / 1024.0;
    return 0;
}

inline double residentMiB() { return statusMiB("VmRSS:"); }
inline double peakResidentMiB() { return statusMiB("VmHWM:"); }

/// Makes the peak the current resident size; false where the kernel does not allow it.
inline bool resetPeakResident() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

}  // namespace bench
