#pragma once

#include <string>

namespace kw {

/// A new random (version 4) UUID in upper-case text, "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX",
/// the form the system's UUID strings take. Random bytes come from getrandom(); should it
/// fail, the clock, the process id and a counter keep names unique on this machine.
std::string new_uuid();

}  // namespace kw
