#pragma once

// The machine's load, printed beside every figure: benchmarks share the machine with
// builds, and a figure means little without the load it was measured at.

#include <cstdio>
#include <fstream>
#include <string>

namespace bench {

/// The one-, five- and fifteen-minute load averages, "load 9.42 6.74 9.07"; "load ?"
/// where /proc does not tell.
inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(in >> one >> five >> fifteen)) return "load ?";
    return "load " + one + " " + five + " " + fifteen;
}

/// Prints "<what>: load …" on its own line.
inline void print_load(const char* what) { std::printf("%s: %s\n", what, load_average().c_str()); }

/// The one-minute load average as a number (for a benchmark counter); 0 when unknown.
inline double load_one_minute() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    return in >> one ? one : 0;
}

}  // namespace bench
