// The operating system's host name, as the keys bound to this machine take it.
#pragma once

#include <optional>
#include <string>

namespace core {

// The host name from gethostname, or nothing when it cannot be read or is not valid UTF-8. A test
// override, when set, is answered instead.
std::optional<std::string> host_name();

// Replaces the host name for the whole process (tests): a value answers that text, a value holding
// nothing answers "unreadable"; nullopt restores the system's host name.
void override_host_name(std::optional<std::optional<std::string>> name);

}  // namespace core
