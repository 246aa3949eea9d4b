/*
 * Bounds how many image decodes run at once, with a slot count derived from the machine's
 * processor topology. The first call of KWImageSlots() asks KWImageWorkerCount() for that number,
 * which reads sysfs through KWPhysicalCoreCount(), and both results then stay fixed for the life
 * of the process. The free count is read and changed only under the semaphore's mutex.
 */
#include "viewer/KWImageSlots.h"

#include "core/kw.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <utility>

KWImageSemaphore::KWImageSemaphore(std::size_t count)
    : capacity_(std::max<std::size_t>(count, 1)), available_(capacity_) {}

void KWImageSemaphore::wait() {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping and after each wakeup, so a slot freed earlier is
    // not missed and a spurious wakeup takes nothing.
    freed_.wait(lock, [this] { return available_ > 0; });
    --available_;
}

void KWImageSemaphore::signal() {
    {
        std::lock_guard lock(mutex_);
        ++available_;
    }
    // Notifying after the lock is released lets the woken thread take the mutex without first
    // blocking on this one.
    freed_.notify_one();
}

std::size_t KWImageSemaphore::available() const {
    std::lock_guard lock(mutex_);
    return available_;
}

namespace {

bool read_number(const std::filesystem::path& file, long& value) {
    std::ifstream in(file);
    return static_cast<bool>(in >> value);
}

}  // namespace

std::size_t KWPhysicalCoreCount(const char* cpuRoot) {
    if (!cpuRoot) return 0;
    std::error_code error;
    // Hardware threads of one core share a pair, so 8 processors on 4 two-thread cores leave 4
    // entries.
    std::set<std::pair<long, long>> cores;
    for (std::filesystem::directory_iterator it(cpuRoot, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Skips siblings such as "cpufreq". The length test is needed because all_of() accepts an
        // empty range, so a bare "cpu" would pass.
        if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 ||
            !std::all_of(name.begin() + 3, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            continue;
        // An offline processor keeps its folder but loses its topology; a missing
        // "online" file means the processor cannot be taken offline (cpu0).
        long online = 1;
        if (read_number(it->path() / "online", online) && online == 0) continue;
        long package = 0, core = 0;
        if (!read_number(it->path() / "topology" / "core_id", core)) continue;
        if (!read_number(it->path() / "topology" / "physical_package_id", package)) package = 0;
        cores.emplace(package, core);
    }
    return cores.size();
}

std::size_t KWImageWorkerCount() {
    static const std::size_t count = [] {
        std::size_t cores = KWPhysicalCoreCount("/sys/devices/system/cpu");
        if (cores < 2) cores = 1;
        return std::max<std::size_t>(kw_thumbnail_workers(cores), 1);
    }();
    return count;
}

KWImageSemaphore& KWImageSlots() {
    static KWImageSemaphore* slots = new KWImageSemaphore(KWImageWorkerCount());
    return *slots;
}
