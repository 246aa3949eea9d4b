#include "platform/foundation/result.h"

#include <cstring>

namespace kw {

std::string system_error_text(int code) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    return strerror_r(code, buffer, sizeof buffer);
}

std::string os_error_text(int code) { return system_error_text(code) + " (os error " + std::to_string(code) + ")"; }

Error os_error(int code) { return Error{os_error_text(code), code}; }

}  // namespace kw
