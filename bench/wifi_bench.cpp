// The Wi-Fi upload server receiving and answering one 50 MB multipart upload through its command's
// server on 127.0.0.2 (BM_WifiUpload50MB: the head, the Origin check, the content id, the body read
// chunk by chunk until its Content-Length is in, the fixed reply), against a plain read loop over
// the same bytes on loopback (BM_PlainReadLoop50MB: one thread accepting, reading to the byte count
// and writing the same reply). The same client sends both. The stored upload's processing runs in
// the background after the reply and is not timed (its bytes are no picture, so it ends early).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "bench_app.h"
#include "bench_main.h"
#include "main/headless_app.h"

namespace {

constexpr const char* kHost = "127.0.0.2";
const std::string kBoundary = "----dzWifiBenchBoundary";
const std::string kReply =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\nAccess-Control-Allow-Headers: Content-Type\r\n"
    "Content-Length: 31\r\n\r\n{\"success\":1,\"processing\":true}";

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, kHost, &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the request and reads the reply to the server's close; the reply's size.
std::size_t exchange(int port, const std::string& request) {
    const int fd = connect_to(port);
    if (fd < 0) return 0;
    std::string_view rest = request;
    while (!rest.empty()) {
        const ssize_t n = ::send(fd, rest.data(), std::min<std::size_t>(rest.size(), 1 << 20), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    std::size_t got = 0;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got += static_cast<std::size_t>(n);
    ::close(fd);
    return got;
}

std::string upload_request(const std::string& origin, std::size_t size, int round) {
    // Each round's bytes differ in their first thousand, so no upload is a duplicate of another.
    const std::string body = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"r" +
                             std::to_string(round) + ".bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                             std::string(size, 'b') + "\r\n--" + kBoundary + "--\r\n";
    return "POST /upload HTTP/1.1\r\nHost: " + std::string(kHost) + "\r\nOrigin: " + origin +
           "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

int wifi_port() {
    static const int port = [] {
        setenv("DOZEZAVIV_LAN_ADDRESS", kHost, 1);
        setenv("DOZEZAVIV_WIFI_SERVER_PORT", "0", 1);
        auto answer = bench::headless_app().invoke("start_wifi_server", core::Json::object());
        if (!answer) return 0;
        const std::string link = answer->get<std::string>();
        return std::atoi(link.substr(std::string("http://").size() + std::string(kHost).size() + 1).c_str());
    }();
    return port;
}

constexpr std::size_t kUploadBytes = 50'000'000;

void BM_WifiUpload50MB(benchmark::State& state) {
    const int port = wifi_port();
    if (port == 0) return state.SkipWithError("the Wi-Fi server did not start");
    const std::string origin = std::string("http://") + kHost + ":" + std::to_string(port);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string request = upload_request(origin, kUploadBytes, round++);
        state.ResumeTiming();
        if (exchange(port, request) != kReply.size()) return state.SkipWithError("unexpected reply");
    }
}

void BM_PlainReadLoop50MB(benchmark::State& state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, kHost, &address.sin_addr);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string request = upload_request("x", kUploadBytes, round++);
        std::thread server([listener, total = request.size()] {
            const int fd = ::accept(listener, nullptr, nullptr);
            std::string buffer(65'536, '\0');
            std::size_t got = 0;
            while (got < total) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            (void)::send(fd, kReply.data(), kReply.size(), MSG_NOSIGNAL);
            ::close(fd);
        });
        state.ResumeTiming();
        exchange(port, request);
        server.join();
    }
    ::close(listener);
}

BENCHMARK(BM_WifiUpload50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_PlainReadLoop50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
DZ_BENCH_ANCHOR(BM_WifiUpload50MB, BM_PlainReadLoop50MB);

}  // namespace
