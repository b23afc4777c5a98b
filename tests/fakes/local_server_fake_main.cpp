// dz_fake_llama_server / dz_fake_sd_server: stand-ins for the local model servers. Each run appends
// its arguments as one JSON array line to the file named by FAKE_SERVER_RECORD, then behaves as
// FAKE_SERVER_MODE says:
//   ready (default)  listens on --host/-l and --port/--listen-port after FAKE_SERVER_READY_MS ms;
//                    the language-model server answers 200 on /health, the image server answers
//                    every request with 404 (any answer means ready to the app)
//   never            never listens; runs until stopped
//   exit             writes FAKE_SERVER_LOG_BYTES bytes of log to standard error and exits 1
//   exit-unless-cpu  as exit, unless started with "--backend cpu", then as ready
//   flood            writes FAKE_SERVER_FLOOD_BYTES (default 8 MiB) of lines to standard output
//                    while serving as ready
// The language-model server also answers POST /v1/chat/completions: with FAKE_SERVER_CHAT_STATUS
// (default 200) and, on 200, a chat completion whose message content is FAKE_SERVER_CHAT_REPLY;
// each request body is appended as one line to FAKE_SERVER_CHAT_RECORD when set. Requests from
// the page origin FAKE_SERVER_ORIGIN (default "dozezaviv://localhost") get CORS answers, preflights
// included, as a page of the app needs them.
// It serves until SIGTERM, SIGINT or SIGHUP (or SIGKILL).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "kit/stop_signals.h"

namespace {

std::string env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

std::string option(const std::vector<std::string>& args, std::initializer_list<const char*> names,
                   const char* fallback) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        for (const char* name : names) {
            if (args[i] == name) return args[i + 1];
        }
    }
    return fallback;
}

bool has_cpu_backend(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--backend" && args[i + 1] == "cpu") return true;
    }
    return false;
}

[[noreturn]] void exit_with_log() {
    const std::size_t bytes = std::stoul(env("FAKE_SERVER_LOG_BYTES", "0"));
    std::string log;
    for (std::size_t i = 0; log.size() < bytes; ++i) log += "line " + std::to_string(i) + " of the fake server log\n";
    log.resize(bytes);
    std::fwrite(log.data(), 1, log.size(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    testkit::StopSignals stop;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string record = env("FAKE_SERVER_RECORD", "");
    if (!record.empty()) {
        std::ofstream out(record, std::ios::app);
        out << nlohmann::json(args).dump() << "\n";
    }
    const std::string mode = env("FAKE_SERVER_MODE", "ready");
    if (mode == "exit" || (mode == "exit-unless-cpu" && !has_cpu_backend(args))) exit_with_log();
    if (mode == "never") {
        stop.wait();
        return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(env("FAKE_SERVER_READY_MS", "0"))));
    std::thread flood;
    if (mode == "flood") {
        flood = std::thread([] {
            const std::size_t bytes = std::stoul(env("FAKE_SERVER_FLOOD_BYTES", "8388608"));
            const std::string line(1023, 'x');
            for (std::size_t sent = 0; sent < bytes; sent += line.size() + 1) {
                std::fwrite(line.data(), 1, line.size(), stdout);
                std::fputc('\n', stdout);
            }
            std::fflush(stdout);
        });
        flood.detach();
    }
    httplib::Server server;
#ifdef DZ_FAKE_LLAMA_SERVER
    server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"status":"ok"})", "application/json");
    });
    const std::string origin = env("FAKE_SERVER_ORIGIN", "dozezaviv://localhost");
    server.set_post_routing_handler([origin](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Origin") != origin) return;
        res.set_header("Access-Control-Allow-Origin", origin);
        res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        res.set_header("Access-Control-Allow-Headers", "Content-Type, Authorization");
    });
    server.Options(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server.Post("/v1/chat/completions", [](const httplib::Request& req, httplib::Response& res) {
        const std::string chat_record = env("FAKE_SERVER_CHAT_RECORD", "");
        if (!chat_record.empty()) {
            std::ofstream out(chat_record, std::ios::app);
            out << nlohmann::json::parse(req.body, nullptr, false).dump() << "\n";
        }
        res.status = std::stoi(env("FAKE_SERVER_CHAT_STATUS", "200"));
        if (res.status != 200) {
            res.set_content("model overloaded", "text/plain");
            return;
        }
        const nlohmann::json reply{
            {"choices", nlohmann::json::array({{{"message", {{"role", "assistant"},
                                                              {"content", env("FAKE_SERVER_CHAT_REPLY", "{}")}}}}})}};
        res.set_content(reply.dump(), "application/json");
    });
#endif
    const std::string host = option(args, {"--host", "-l"}, "127.0.0.1");
    const int port = std::stoi(option(args, {"--port", "--listen-port"}, "8080"));
    if (!server.bind_to_port(host, port)) {
        std::fprintf(stderr, "cannot listen on %s:%d\n", host.c_str(), port);
        return 2;
    }
    std::thread serving([&] { server.listen_after_bind(); });
    stop.wait();
    server.stop();
    serving.join();
    return 0;
}
