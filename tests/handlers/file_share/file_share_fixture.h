// The file-share server as its tests drive it: a TestApp whose server listens on 127.0.0.1 (the
// LAN address set to 127.0.0.1 too) from a free port, the commands through the dispatcher, the
// state's Unix clock set by hand and requests over raw sockets.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "core/whole_file.h"
#include "handlers/file_share/file_share_state.h"
#include "handlers/upload_server/upload_server_fixture.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"
#include "platform/lan_address.h"

namespace file_share_test {

// A socket listening on 127.0.0.1:port, or -1 when the port is taken. It binds as the server does
// (address reuse on), so ports only held by closed connections in TIME_WAIT count as free: a busy
// machine's loopback traffic fills the ephemeral range with those.
inline int hold_port(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The first of `count` consecutive ports that are free on 127.0.0.1 now. They are drawn below the
// ephemeral range, which a busy machine's loopback connections can fill with TIME_WAIT entries.
inline int free_ports(int count) {
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> base(20000, 32000 - count);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int first = base(random);
        bool all_free = true;
        for (int index = 0; all_free && index < count; ++index) {
            const int fd = hold_port(first + index);
            all_free = fd >= 0;
            if (fd >= 0) ::close(fd);
        }
        if (all_free) return first;
    }
    return 0;
}

class FileShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        first_port_ = free_ports(5);
        ASSERT_NE(first_port_, 0);
        set_first_port(first_port_);
        app_ = std::make_unique<testkit::TestApp>();
        state_ = app_->headless().app().states().get_or_emplace<handlers::file_share::FileShareServer>();
        state_->set_clock([this] { return now_.load(); });
        std::filesystem::create_directories(files_dir());
    }

    void set_first_port(int port) {
        port_env_.reset();  // its restore must come before the new value
        port_env_ = std::make_unique<testkit::ScopedEnv>(std::string(handlers::file_share::kFileShareFirstPortVariable),
                                                         std::to_string(port));
    }

    std::filesystem::path files_dir() const { return app_->data_dir() / "shared"; }

    std::filesystem::path write_file(const std::string& name, const std::string& content) {
        const auto path = files_dir() / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Starts the server; the test fails when it does not. Answers the URL.
    std::string start() {
        auto answer = app_->invoke("start_file_share_server");
        EXPECT_TRUE(answer.has_value()) << answer.error();
        url_ = answer ? answer->get<std::string>() : "";
        port_ = url_.empty() ? 0 : std::stoi(url_.substr(url_.rfind(':') + 1));
        return url_;
    }

    // Shares `path`; answers the record (the test fails when the share does).
    core::Json share(const std::filesystem::path& path) {
        auto answer = app_->invoke("share_file", core::Json{{"filePath", path.string()}});
        EXPECT_TRUE(answer.has_value()) << answer.error();
        return answer.value_or(core::Json::object());
    }

    upload_test::RawReply send(const std::string& request) {
        return upload_test::raw_exchange("127.0.0.1", port_, request);
    }
    std::string get(const std::string& target, const std::string& extra = "") {
        const auto reply = send("GET " + target + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n");
        return reply.head.empty() ? std::string() : reply.head + "\r\n\r\n" + reply.body;
    }

    testkit::ScopedEnv lan_{std::string(platform::kLanAddressVariable), "127.0.0.1"};
    testkit::ScopedEnv host_{std::string(handlers::file_share::kFileShareHostVariable), "127.0.0.1"};
    std::unique_ptr<testkit::ScopedEnv> port_env_;
    std::atomic<std::int64_t> now_{1'800'000'000};
    int first_port_ = 0;
    std::unique_ptr<testkit::TestApp> app_;
    std::shared_ptr<handlers::file_share::FileShareServer> state_;
    std::string url_;
    int port_ = 0;
};

}  // namespace file_share_test
