// A stand-in for the background-removal sidecar `vadovedad`: takes "--input-file <in>
// --output-file <out> --model <model>", copies the PNG named by FAKE_VADOVEDAD_RESULT to <out>
// and behaves as FAKE_VADOVEDAD_MODE says:
//   ok (default): a noise line on each stream, then the output, exit 0;
//   error / panic: an "Error: ..." / "thread 'main' panicked" line on standard error, exit 0;
//   noise: only marked lines (one holding "error" behind a colour code), the output, exit 0;
//   exit1: only noise lines, exit 1;   signal: killed by SIGKILL;   silent: exit 0, no output.
// Every argument vector is appended as one line to FAKE_VADOVEDAD_RECORD when set.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const char* record = std::getenv("FAKE_VADOVEDAD_RECORD")) {
        std::ofstream out(record, std::ios::app);
        for (const auto& arg : args) out << arg << '\t';
        out << '\n';
    }
    std::string output;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--output-file") output = args[i + 1];
    }
    const std::string mode = std::getenv("FAKE_VADOVEDAD_MODE") ? std::getenv("FAKE_VADOVEDAD_MODE") : "ok";
    const auto write_output = [&] {
        const char* result = std::getenv("FAKE_VADOVEDAD_RESULT");
        if (result == nullptr || output.empty()) return;
        std::ifstream in(result, std::ios::binary);
        std::ofstream(output, std::ios::binary) << in.rdbuf();
    };
    std::cout << "Processed /tmp/temp_x.png in 0.5 seconds" << std::endl;
    std::cerr << "INFO loading model" << std::endl;
    if (mode == "ok") {
        std::cout << "removing background" << std::endl;
        write_output();
        return 0;
    }
    if (mode == "error" || mode == "panic") {
        std::cerr << (mode == "error" ? "Error: cannot read input" : "thread 'main' panicked at src/main.rs:1")
                  << std::endl;
        write_output();
        return 0;
    }
    if (mode == "noise") {
        std::cerr << "\x1b[0m error in CPUExecutionProvider" << std::endl;
        std::cerr << "DEBUG something" << std::endl;
        write_output();
        return 0;
    }
    if (mode == "exit1") return 1;
    if (mode == "signal") std::raise(SIGKILL);
    return 0;  // silent
}
