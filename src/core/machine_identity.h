// The identity of this machine: the counterpart of the platform UUID that keys bound to the
// machine are derived from. Read from /etc/machine-id, then /var/lib/dbus/machine-id, trimmed of
// white space; "unknown-machine" when neither can be read or both are empty.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace core {

inline constexpr const char* kUnknownMachine = "unknown-machine";

// The identity, from the override when one is set, otherwise from the system files.
std::string machine_identity();

// The first non-empty identity among `candidates`, or "unknown-machine".
std::string machine_identity_from(const std::vector<std::filesystem::path>& candidates);

// Replaces the identity for the whole process (tests); nullopt restores the system files.
void override_machine_identity(std::optional<std::string> identity);

}  // namespace core
