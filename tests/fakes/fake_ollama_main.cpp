// dz_fake_ollama: a stand-in for the `ollama` program, linked onto a test PATH as "ollama" (and as
// the decoy "ollama-helper"). Each run appends "<name> <pid>" to the file named by
// FAKE_OLLAMA_RECORD; "serve" then serves a fake Ollama server on loopback (a short streamed chat,
// a pull that takes FAKE_OLLAMA_PULL_MS per step) and prints its address, until SIGTERM, SIGINT or
// SIGHUP. Run by hand: `dz_fake_ollama serve`, then point the Ollama settings' endpoint at it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "fakes/ollama_fake.h"
#include "kit/stop_signals.h"

int main(int argc, char** argv) {
    testkit::StopSignals stop;
    const char* record = std::getenv("FAKE_OLLAMA_RECORD");
    if (record != nullptr && *record != '\0') {
        std::ofstream(record, std::ios::app) << std::filesystem::path(argv[0]).filename().string() << " " << ::getpid()
                                             << "\n";
    }
    if (argc < 2 || std::string(argv[1]) != "serve") {
        stop.wait();
        return 0;
    }
    testkit::FakeOllama ollama;
    ollama.set_chat_stream({testkit::FakeOllama::chat_line("Hello", false), testkit::FakeOllama::chat_line(", ", false),
                            testkit::FakeOllama::chat_line("class!", true)});
    std::vector<std::string> pull{R"({"status":"pulling manifest"})" "\n"};
    for (int step = 1; step <= 10; ++step) {
        pull.push_back(R"({"status":"pulling abc","digest":"sha256:abc","total":1000,"completed":)" +
                       std::to_string(step * 100) + "}\n");
    }
    pull.push_back(R"({"status":"success"})" "\n");
    const char* step = std::getenv("FAKE_OLLAMA_PULL_MS");
    ollama.set_pull_stream(pull, std::nullopt, std::chrono::milliseconds(step != nullptr ? std::atoi(step) : 500));
    ollama.set_models(core::Json::array({{{"name", "fake:1b"}, {"size", 1234567}, {"digest", "abc"}}}));
    std::printf("Fake Ollama at %s\n", ollama.base_url().c_str());
    std::fflush(stdout);
    stop.wait();
    return 0;
}
