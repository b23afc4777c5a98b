// The phone upload server beside nginx on loopback, the same client and the same multipart bodies
// for both: 100 concurrent 10 MB uploads (BM_Upload100x10MB against BM_Nginx100x10MB), 1,000
// sequential 100 KB uploads of files of their own names, timed per request (BM_Upload100KB against BM_Nginx100KB), and one
// 1 MB upload while 50 clients each send a header byte a second, against the same upload on the
// idle server (BM_UploadBeside50SlowClients against BM_UploadIdle1MB). The server core alone, with
// a handler that answers each whole body at once, runs the first two beside nginx too
// (BM_Core100x10MB, BM_Core100KB): the upload server's figures less these are the upload's own work
// (the multipart form, the file, the image tree).
//
// nginx runs as a private instance (its own config, temp folder and loopback port; the package
// nginx-light) and reads each body whole into its temp folder before it answers. The rounds run
// the app's server and nginx in turn (the first one alternating), and every figure is the median
// of its rounds (DZ_BENCH_SERVER_ROUNDS, default 3). The upload server's connection caps are
// raised for the run, so the 100 concurrent uploads from one address are all admitted.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_app.h"
#include "bench_main.h"
#include "core/process.h"
#include "main/headless_app.h"
#include "net/server_core.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kHost = "127.0.0.2";
const std::string kBoundary = "----dzBenchBoundary";

int rounds() {
    const char* text = std::getenv("DZ_BENCH_SERVER_ROUNDS");
    const int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? value : 3;
}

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

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, kHost, &address.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// One upload request: head and multipart body.
struct Upload {
    std::string bytes;
};

Upload make_upload(const std::string& origin, std::size_t size, const std::string& name = "bench.png") {
    std::string body = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                       "\"\r\n"
                       "Content-Type: image/png\r\n\r\n\x89PNG\r\n\x1a\n";
    body += std::string(size, 'b');
    body += "\r\n--" + kBoundary + "--\r\n";
    std::string head = "POST /upload HTTP/1.1\r\nHost: " + std::string(kHost) + "\r\nOrigin: " + origin +
                       "\r\nConnection: close\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    return Upload{head + body};
}

// Sends one upload on a new connection and reads the reply to its end; true when a reply came.
bool upload_once(int port, const Upload& upload) {
    const int fd = connect_to(port);
    if (fd < 0) return false;
    std::string_view rest(upload.bytes);
    while (!rest.empty()) {
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    char buffer[16384];
    std::size_t received = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return received > 0;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// 100 uploads of 10 MB at once; the time until the last reply.
double concurrent(int port, const Upload& upload) {
    std::vector<std::thread> clients;
    const auto start = Clock::now();
    for (int i = 0; i < 100; ++i) clients.emplace_back([&] { upload_once(port, upload); });
    for (std::thread& client : clients) client.join();
    return seconds_since(start);
}

// 1,000 uploads of 100 KB, each of a file of its own name as a phone sends them, one after
// another; the time per request.
std::vector<Upload> small_uploads(const std::string& origin, int round) {
    std::vector<Upload> uploads;
    for (int i = 0; i < 1000; ++i) {
        uploads.push_back(make_upload(origin, 100'000, "IMG_" + std::to_string(round) + "_" + std::to_string(i) + ".png"));
    }
    return uploads;
}

double sequential(int port, const std::vector<Upload>& uploads) {
    const auto start = Clock::now();
    for (const Upload& upload : uploads) upload_once(port, upload);
    return seconds_since(start) / static_cast<double>(uploads.size());
}

// One upload while `slow` clients each send a header byte a second.
double beside_slow_clients(int port, const Upload& upload, int slow) {
    std::vector<int> clients;
    for (int i = 0; i < slow; ++i) clients.push_back(connect_to(port));
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        const std::string head = "POST /upload HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(1000, 's');
        for (std::size_t at = 0; !done.load() && at < head.size(); ++at) {
            for (const int fd : clients) (void)::send(fd, head.data() + at, 1, MSG_NOSIGNAL);
            for (int i = 0; i < 100 && !done.load(); ++i) std::this_thread::sleep_for(10ms);
        }
    });
    std::this_thread::sleep_for(100ms);  // the clients are connected and have begun
    const auto start = Clock::now();
    upload_once(port, upload);
    const double took = seconds_since(start);
    done.store(true);
    trickle.join();
    for (const int fd : clients) ::close(fd);
    return took;
}

// A private nginx on 127.0.0.2 that reads each POST body whole into its temp folder and answers.
class Nginx {
public:
    Nginx() : port_(free_port()) {
        const fs::path root = folder_.path();
        fs::create_directories(root / "logs");
        fs::create_directories(root / "html");
        std::ofstream(root / "html" / "ok.json") << "{\"status\":\"success\"}";
        std::ofstream(root / "nginx.conf")
            << "worker_processes auto;\npid " << (root / "nginx.pid").string() << ";\nerror_log "
            << (root / "logs" / "error.log").string() << " warn;\nevents { worker_connections 4096; }\n"
            << "http {\n  access_log off;\n  client_body_temp_path " << (root / "body").string() << ";\n"
            << "  proxy_temp_path " << (root / "proxy").string() << ";\n  fastcgi_temp_path "
            << (root / "fastcgi").string() << ";\n  uwsgi_temp_path " << (root / "uwsgi").string()
            << ";\n  scgi_temp_path " << (root / "scgi").string() << ";\n"
            << "  server {\n    listen " << kHost << ":" << port_ << " backlog=511;\n    root "
            << (root / "html").string() << ";\n"
            << "    location /upload {\n      client_max_body_size 60m;\n      client_body_in_file_only clean;\n"
            << "      mirror /sink;\n      mirror_request_body on;\n      error_page 405 =200 /ok.json;\n    }\n"
            << "    location = /sink { internal; return 204; }\n"
            << "    location = /ok.json { }\n  }\n}\n";
        auto child = core::Child::spawn(core::ProcessSpec{
            .argv = {"nginx", "-p", root.string(), "-c", (root / "nginx.conf").string(), "-g", "daemon off;"},
            .stdout_file = root / "logs" / "out.log",
            .stderr_file = root / "logs" / "out.log"});
        if (child) child_ = std::make_unique<core::Child>(std::move(*child));
        // Ready once it accepts a connection.
        const auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline) {
            const int fd = connect_to(port_);
            if (fd >= 0) {
                ::close(fd);
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    ~Nginx() {
        if (child_) {
            child_->kill(SIGQUIT);
            child_->wait(10s);
        }
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }
    std::string origin() const { return "http://" + std::string(kHost) + ":" + std::to_string(port_); }

private:
    bench::TempFolder folder_;
    int port_;
    std::unique_ptr<core::Child> child_;
    bool ready_ = false;
};

struct Target {
    std::string origin;
    int port = 0;
};

// The app's upload server, started through its command on a free port of 127.0.0.2.
Target upload_server() {
    static const Target target = [] {
        setenv("DOZEZAVIV_LAN_ADDRESS", kHost, 1);
        setenv("DOZEZAVIV_UPLOAD_SERVER_HOST", kHost, 1);
        setenv("DOZEZAVIV_UPLOAD_SERVER_PORT", "0", 1);
        setenv("DOZEZAVIV_UPLOAD_SERVER_MAX_CONNECTIONS", "1000", 1);
        setenv("DOZEZAVIV_UPLOAD_SERVER_MAX_CONNECTIONS_PER_PEER", "1000", 1);
        app::HeadlessApp& application = bench::headless_app();
        auto answer = application.invoke("start_upload_server", core::Json::object());
        Target out;
        if (!answer) return out;
        out.origin = answer->get<std::string>();
        out.port = std::stoi(out.origin.substr(out.origin.rfind(':') + 1));
        return out;
    }();
    return target;
}

// The server core alone on a free port of 127.0.0.2, with the upload server's limits and threads,
// answering every request once its body has arrived.
std::unique_ptr<net::Server> bare_core() {
    net::ServerSettings settings;
    settings.host = kHost;
    settings.limits.max_connections = 1000;
    settings.limits.max_connections_per_peer = 1000;
    settings.limits.body_limit = 50'000'000;
    settings.keep_alive = false;
    settings.name = "bench-core";
    net::HttpHandlers handlers;
    handlers.handle = [](net::ServerRequest&) {
        return net::ServerReply::text(200, "{\"status\":\"success\"}", "application/json");
    };
    auto server = net::Server::start_http(settings, std::move(handlers));
    return server ? std::move(*server) : nullptr;
}

void remove_uploads() {
    std::error_code ignored;
    const fs::path images = bench::headless_app().data_dir() / "user" / "images";
    for (const auto& entry : fs::directory_iterator(images, ignored)) fs::remove(entry.path(), ignored);
}

// Every round: the upload server and nginx in turn, each figure recorded once.
void BM_ServerRounds(benchmark::State& state) {
    const Target app = upload_server();
    Nginx nginx;
    if (app.port == 0 || !nginx.ready()) {
        state.SkipWithError(app.port == 0 ? "the upload server did not start" : "nginx did not start");
        return;
    }
    const Upload app_big = make_upload(app.origin, 10'000'000);
    const Upload app_one = make_upload(app.origin, 1'000'000);
    const Upload nginx_big = make_upload(nginx.origin(), 10'000'000);
    const std::unique_ptr<net::Server> core = bare_core();
    if (!core) {
        state.SkipWithError("the server core did not start");
        return;
    }
    const std::string core_origin = "http://" + std::string(kHost) + ":" + std::to_string(core->port());
    const Upload core_big = make_upload(core_origin, 10'000'000);
    for (auto _ : state) {
        for (int round = 0; round < rounds(); ++round) {
            const bool app_first = round % 2 == 0;
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == app_first) {
                    bench::record_value("BM_Upload100x10MB", concurrent(app.port, app_big), "s");
                    remove_uploads();
                    bench::record_value("BM_Upload100KB", sequential(app.port, small_uploads(app.origin, round)), "s");
                    remove_uploads();
                    bench::record_value("BM_UploadIdle1MB", beside_slow_clients(app.port, app_one, 0), "s");
                    bench::record_value("BM_UploadBeside50SlowClients", beside_slow_clients(app.port, app_one, 50), "s");
                    remove_uploads();
                } else {
                    bench::record_value("BM_Nginx100x10MB", concurrent(nginx.port(), nginx_big), "s");
                    bench::record_value("BM_Nginx100KB", sequential(nginx.port(), small_uploads(nginx.origin(), round)), "s");
                    bench::record_value("BM_Core100x10MB", concurrent(core->port(), core_big), "s");
                    bench::record_value("BM_Core100KB", sequential(core->port(), small_uploads(core_origin, round)), "s");
                }
            }
        }
    }
}

}  // namespace

BENCHMARK(BM_ServerRounds)->Unit(benchmark::kSecond)->Iterations(1);
DZ_BENCH_ANCHOR(BM_Upload100x10MB, BM_Nginx100x10MB);
DZ_BENCH_ANCHOR(BM_Upload100KB, BM_Nginx100KB);
DZ_BENCH_ANCHOR(BM_UploadBeside50SlowClients, BM_UploadIdle1MB);
DZ_BENCH_ANCHOR(BM_Core100x10MB, BM_Nginx100x10MB);
DZ_BENCH_ANCHOR(BM_Core100KB, BM_Nginx100KB);
