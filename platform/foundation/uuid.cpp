/*
 * Builds version 4 UUID text from 16 getrandom() bytes, or from the clock, process id and a
 * counter when that call fails, stamping the version and variant bits last so that both sources
 * get them.
 */
#include "platform/foundation/uuid.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/random.h>
#include <unistd.h>

namespace kw {

std::string new_uuid() {
    static std::atomic<std::uint64_t> counter{0};
    std::uint8_t bytes[16] = {};
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            timespec now{};
            ::clock_gettime(CLOCK_REALTIME, &now);
            const std::uint64_t a = static_cast<std::uint64_t>(now.tv_sec) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
            // tv_nsec stays below 1,000,000,000 and so fits in 30 bits; the counter starts at bit
            // 30, which keeps calls within the same nanosecond apart.
            const std::uint64_t b = static_cast<std::uint64_t>(now.tv_nsec) ^ (counter.fetch_add(1) << 30);
            std::memcpy(bytes, &a, 8);
            std::memcpy(bytes + 8, &b, 8);
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    // Keeps six bits under binary 10: 0xFF becomes 0xBF, so this digit is 8, 9, A or B.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9],
                  bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

}  // namespace kw
