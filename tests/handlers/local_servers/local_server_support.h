// What the local server tests share: a free loopback port, the fake servers planted where the app
// looks for them, and the argument lines they record.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/whole_file.h"
#include "kit/child.h"

namespace local_servers_test {

inline int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

// Links the fake `fake` ("llama" or "sd") as `folder`/`name`.
inline std::filesystem::path plant_fake(const std::string& fake, const std::filesystem::path& folder,
                                        const std::string& name) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path target = folder / name;
    std::filesystem::create_symlink(testkit::bin_dir() / "fakes" / ("dz_fake_" + fake + "_server"), target);
    return target;
}

// The recorded runs, each its argument list.
inline std::vector<std::vector<std::string>> recorded_runs(const std::filesystem::path& record) {
    std::vector<std::vector<std::string>> runs;
    auto text = core::read_text_file(record);
    if (!text) return runs;
    std::size_t start = 0;
    while (start < text->size()) {
        const std::size_t end = text->find('\n', start);
        runs.push_back(nlohmann::json::parse(text->substr(start, end - start)).get<std::vector<std::string>>());
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return runs;
}

}  // namespace local_servers_test
