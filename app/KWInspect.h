#pragma once

#include <cstdio>
#include <string>
#include <vector>

/// The inspect diagnostic's line for one file: the file decoded as the viewer decodes it
/// (the embedded preview of a RAW, the image itself otherwise), described by a compact JSON
/// object with sorted keys "decoded", "details", "file", "height", "histogramReady",
/// "milliseconds", "source" and "width". No line feed. `argument` is used as given. A file
/// that cannot be decoded still has its line ("decoded": 0, "source": "unsupported").
/// Blocks on the decode budget; any thread that may block.
std::string KWInspectLine(const std::string& argument);

/// Writes KWInspectLine() of every file, each followed by a line feed, to `out`, in order,
/// then waits until the cache writes of those decodes are done.
void KWInspect(const std::vector<std::string>& files, std::FILE* out);
