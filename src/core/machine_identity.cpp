// Reads the machine identity from the files systemd and D-Bus keep.
#include "core/machine_identity.h"

#include <fstream>
#include <mutex>
#include <sstream>

namespace core {
namespace {

std::mutex g_override_mutex;
std::optional<std::string> g_override;

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string machine_identity_from(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& path : candidates) {
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        std::ostringstream content;
        content << in.rdbuf();
        std::string id = trimmed(content.str());
        if (!id.empty()) return id;
    }
    return kUnknownMachine;
}

std::string machine_identity() {
    {
        std::lock_guard lock(g_override_mutex);
        if (g_override) return *g_override;
    }
    return machine_identity_from({"/etc/machine-id", "/var/lib/dbus/machine-id"});
}

void override_machine_identity(std::optional<std::string> identity) {
    std::lock_guard lock(g_override_mutex);
    g_override = std::move(identity);
}

}  // namespace core
