// dz_fake_gridpilot: a stand-in for the spreadsheet sidecar, started by the tests through a link
// named "gridpilot". It reads one JSON line at a time and answers as the request's "mode" member
// says (for an array, its first element when that is a text; otherwise "echo"):
//   echo          {"requestId": <the request's id>, "received": <the line as it arrived>}
//   no_id         {"received": <line>} (no "requestId")
//   with_id       {"requestId": "given-by-sidecar", "received": <line>}
//   wrong_id      {"requestId": "not-<id>"}
//   slow          the echo reply after "delayMs" milliseconds
//   crlf          the echo reply ended by "\r\n", with blanks around it
//   garbage       the line "this is not json"
//   exit_after    the echo reply, then the program exits
//   exit          exits without a reply
//   close_output  closes its standard output and keeps running until killed
//   hang          never answers and keeps running until killed
//   deaf          the echo reply, then it never reads again and keeps running until killed
//   pid           {"requestId": <id>, "pid": <process id>}
// Every line it reads is also appended to the file $FAKE_GRIDPILOT_LOG when that is set.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

void reply(const Json& value, const char* ending = "\n") {
    const std::string text = value.dump() + ending;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

[[noreturn]] void wait_to_be_killed() {
    for (;;) ::pause();
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (const char* log = std::getenv("FAKE_GRIDPILOT_LOG")) std::ofstream(log, std::ios::app) << line << '\n';
        const Json request = Json::parse(line, nullptr, false);
        std::string mode = "echo";
        if (request.is_object() && request.contains("mode") && request["mode"].is_string()) {
            mode = request["mode"].get<std::string>();
        } else if (request.is_array() && !request.empty() && request[0].is_string()) {
            mode = request[0].get<std::string>();
        }
        Json id = nullptr;
        if (request.is_object() && request.contains("requestId")) id = request["requestId"];
        const Json echo = {{"requestId", id}, {"received", line}};

        if (mode == "echo") {
            reply(echo);
        } else if (mode == "no_id") {
            reply(Json{{"received", line}});
        } else if (mode == "with_id") {
            reply(Json{{"requestId", "given-by-sidecar"}, {"received", line}});
        } else if (mode == "wrong_id") {
            reply(Json{{"requestId", "not-" + (id.is_string() ? id.get<std::string>() : std::string())}});
        } else if (mode == "slow") {
            const int delay = request.value("delayMs", 200);
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            reply(echo);
        } else if (mode == "crlf") {
            std::fputs("  ", stdout);
            reply(echo, "  \r\n");
        } else if (mode == "garbage") {
            std::fputs("this is not json\n", stdout);
            std::fflush(stdout);
        } else if (mode == "exit_after") {
            reply(echo);
            return 0;
        } else if (mode == "exit") {
            return 3;
        } else if (mode == "close_output") {
            std::fclose(stdout);
            ::close(STDOUT_FILENO);
            wait_to_be_killed();
        } else if (mode == "hang") {
            wait_to_be_killed();
        } else if (mode == "deaf") {
            reply(echo);
            wait_to_be_killed();
        } else if (mode == "pid") {
            reply(Json{{"requestId", id}, {"pid", ::getpid()}});
        } else {
            reply(Json{{"requestId", id}, {"error", "unknown mode " + mode}});
        }
    }
    return 0;
}
