/*
 * Reads a photo's capture time as a sortable number and collects report lines into a string. An
 * observer, guarded by a mutex, sees each path before it is read.
 */
#include "app/KWCardImport.h"

#include "rename/KWCapture.h"
#include "rename/KWCaptureFormatter.h"

#include <cstdlib>
#include <mutex>

namespace {

std::mutex observer_mutex;
std::function<void(const std::string&)> stamp_observer;

}  // namespace

void KWSetCardStampObserver(std::function<void(const std::string& path)> observer) {
    const std::lock_guard<std::mutex> lock(observer_mutex);
    stamp_observer = std::move(observer);
}

std::int64_t KWCardStamp(const char* path) {
    if (path == nullptr) return 0;
    std::function<void(const std::string&)> observer;
    {
        const std::lock_guard<std::mutex> lock(observer_mutex);
        // Copied under the lock but called outside it, so an observer may replace itself without
        // deadlock.
        observer = stamp_observer;
    }
    if (observer) observer(path);
    const KWCapture capture = KWReadCapture(path);
    if (!capture.wallTime) return 0;
    const std::string digits = KWCaptureFormatter("yyyyMMddHHmmssSSS").stringFromDate(*capture.wallTime);
    // A full stamp has 17 digits: 2024-03-05 14:07:09.250 becomes 20240305140709250.
    if (digits.size() != 17) return 0;
    return std::strtoll(digits.c_str(), nullptr, 10);
}

void KWCardReport(void* ctx, const char* line, bool incomplete) {
    auto& report = *static_cast<std::string*>(ctx);
    report += std::string(incomplete ? "Incomplete \u00B7 " : "") + (line != nullptr ? line : "") + "\n";
}
