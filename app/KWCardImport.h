#pragma once

#include <cstdint>
#include <functional>
#include <string>

/// The capture callback of the card import: the file's capture time (camera wall clock)
/// as the number yyyyMMddHHmmssSSS, 0 without one. Any thread.
std::int64_t KWCardStamp(const char* path);

/// The report callback of the card import and the session history: appends the line (with
/// "Incomplete · " before it when `incomplete`) and a line feed to the std::string `ctx`.
void KWCardReport(void* ctx, const char* line, bool incomplete);

/// Called on the import's thread with each file KWCardStamp reads, before it reads it; for
/// tests that need the import to stand still at a known point. Null: nothing.
void KWSetCardStampObserver(std::function<void(const std::string& path)> observer);
