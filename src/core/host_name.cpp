// Reads the host name with gethostname (never cached: a renamed host shows at once).
#include "core/host_name.h"

#include <array>
#include <cstring>
#include <mutex>

#include <unistd.h>

#include "core/text.h"

namespace core {
namespace {

std::mutex g_override_mutex;
std::optional<std::optional<std::string>> g_override;

std::optional<std::string> system_host_name() {
    // Linux limits host names to 64 bytes; the larger buffer keeps the terminating NUL in it.
    std::array<char, 256> buffer{};
    if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
    std::string name(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
    if (!is_valid_utf8(name)) return std::nullopt;
    return name;
}

}  // namespace

std::optional<std::string> host_name() {
    {
        std::lock_guard lock(g_override_mutex);
        if (g_override) return *g_override;
    }
    return system_host_name();
}

void override_host_name(std::optional<std::optional<std::string>> name) {
    std::lock_guard lock(g_override_mutex);
    g_override = std::move(name);
}

}  // namespace core
