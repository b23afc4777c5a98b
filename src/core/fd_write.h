// Writing a whole buffer to a file descriptor. Only write(2) is called, so it is safe in a signal
// handler; a short write is continued, and an error ends it silently (callers that log cannot
// report a failure to log).
#pragma once

#include <string_view>

#include <unistd.h>

namespace core {

inline void write_fully(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n <= 0) return;
        data.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace core
