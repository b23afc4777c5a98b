#include "main/startup_log.h"

#include <cctype>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "core/fd_write.h"
#include "core/paths.h"
#include "core/time_format.h"

namespace app {

std::optional<std::filesystem::path> startup_log_path() {
    auto dir = core::paths::startup_log_dir();
    if (!dir) return std::nullopt;
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    return *dir / "startup.log";
}

void append_startup_log(std::string_view text) {
    const std::string line = "[" + core::now_timestamp_ms() + "] " + std::string(text) + "\n";

    std::string echo = line;
    while (!echo.empty() && std::isspace(static_cast<unsigned char>(echo.back()))) echo.pop_back();
    echo.push_back('\n');
    core::write_fully(STDERR_FILENO, echo);

    const auto path = startup_log_path();
    if (!path) return;
    const int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // One write per line, so lines from different threads never split each other.
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace app
