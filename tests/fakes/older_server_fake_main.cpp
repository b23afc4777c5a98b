// dz_fake_older_server: a stand-in for the older local language-model server, linked as
// "zuraze-vir-izevir" into a test folder. Each run appends its arguments as one JSON array line to
// the file named by FAKE_SERVER_RECORD, then behaves as FAKE_SERVER_MODE says:
//   ready (default)  after FAKE_SERVER_READY_MS ms listens on 127.0.0.1:<--port> and prints
//                    "Serving on http://0.0.0.0:<port>" on standard output
//   stderr-ready     the same, but the ready line goes to standard error
//   error            prints "error: cannot load model" on standard error, then runs silently
//   exit             exits with status 3
//   silent           prints nothing and never listens
// While listening it answers GET /v1/models with the model id FAKE_SERVER_MODEL_ID (else the
// "-m" argument) and POST /v1/chat/completions with FAKE_SERVER_REPLY as the message content
// (the request body is appended to FAKE_SERVER_RECORD). It runs until SIGTERM, SIGINT or SIGHUP,
// or until FAKE_SERVER_LIFETIME_MS have passed when that is set.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "kit/stop_signals.h"

namespace {

std::string env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

std::string option(const std::vector<std::string>& args, const char* name, const char* fallback) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == name) return args[i + 1];
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    testkit::StopSignals stop;
    const unsigned long lifetime = std::stoul(env("FAKE_SERVER_LIFETIME_MS", "0"));
    if (lifetime > 0) {
        std::thread([lifetime] {
            std::this_thread::sleep_for(std::chrono::milliseconds(lifetime));
            std::_Exit(0);
        }).detach();
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string record = env("FAKE_SERVER_RECORD", "");
    if (!record.empty()) std::ofstream(record, std::ios::app) << nlohmann::json(args).dump() << "\n";
    const std::string mode = env("FAKE_SERVER_MODE", "ready");
    if (mode == "exit") return 3;
    if (mode == "error") {
        std::fprintf(stderr, "error: cannot load model\n");
        std::fflush(stderr);
    }
    if (mode == "error" || mode == "silent") {
        stop.wait();
        return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(env("FAKE_SERVER_READY_MS", "0"))));
    const int port = std::stoi(option(args, "--port", "1234"));
    const std::string model_id = env("FAKE_SERVER_MODEL_ID", option(args, "-m", "").c_str());
    httplib::Server server;
    // SO_REUSEADDR as real servers set it: its connections left in TIME_WAIT then do not keep the
    // port from a new server once this one has gone.
    server.set_socket_options([](int sock) {
        int on = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });
    server.Get("/v1/models", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(nlohmann::json{{"data", {{{"id", model_id}}}}}.dump(), "application/json");
    });
    server.Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
        if (!record.empty()) std::ofstream(record, std::ios::app) << req.body << "\n";
        res.set_content(
            nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", env("FAKE_SERVER_REPLY", "hi")}}}}}}}
                .dump(),
            "application/json");
    });
    if (!server.bind_to_port("127.0.0.1", port)) {
        std::fprintf(stderr, "cannot listen on %d\n", port);
        return 2;
    }
    std::thread serving([&] { server.listen_after_bind(); });
    std::FILE* ready_stream = mode == "stderr-ready" ? stderr : stdout;
    std::fprintf(ready_stream, "Serving on http://0.0.0.0:%d\n", port);
    std::fflush(ready_stream);
    stop.wait();
    server.stop();
    serving.join();
    return 0;
}
