// fake-parakeet-cli: stands in for the speech-to-text program, keeping its contract: it is run as
// "<program> transcribe --model <model> --input <wav>" and prints the transcript, or exits 1 with
// its reason on standard error. The transcript is the audio file's own bytes between the markers
// the real program writes ("<EOU>", "<EOB>", "[EOU 0.91]"), so each caller can tell its words.
// Audio beginning with a command changes what it does:
//   "!fail"         2,000 characters on standard error ("e0123456789..." repeated), exit 1
//   "!sleep <ms>"   sleeps, then answers "slept"
//   "!badutf8"      a transcript with invalid UTF-8 ("caf\xC3(") and exit 0
//   "!stdin"        answers what standard input held ("stdin closed" when nothing)
// Each run appends one line to "record.jsonl" beside the program's path: its arguments and
// LD_LIBRARY_PATH, as a JSON object.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace {

void record(const std::filesystem::path& program, const std::vector<std::string>& args) {
    const char* library_path = std::getenv("LD_LIBRARY_PATH");
    nlohmann::json line = {{"argv", args}, {"ld_library_path", library_path ? library_path : nullptr}};
    const std::string text = line.dump() + "\n";
    const std::filesystem::path file = program.parent_path() / "record.jsonl";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

// Everything `fd` holds (closing it); nothing when it cannot be read.
std::optional<std::string> read_all(int fd) {
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (fd != STDIN_FILENO) ::close(fd);
            return std::nullopt;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (fd != STDIN_FILENO) ::close(fd);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    record(argv[0], args);
    if (args.size() != 5 || args[0] != "transcribe" || args[1] != "--model" || args[3] != "--input") {
        std::cerr << "usage: parakeet-cli transcribe --model M --input W\n";
        return 2;
    }
    if (!std::filesystem::exists(args[2])) {
        std::cerr << "model not found: " << args[2] << "\n";
        return 1;
    }
    const std::optional<std::string> read = read_all(::open(args[4].c_str(), O_RDONLY | O_CLOEXEC));
    if (!read) {
        std::cerr << "cannot read " << args[4] << "\n";
        return 1;
    }
    const std::string& audio = *read;
    if (audio.starts_with("!fail")) {
        std::string err;
        while (err.size() < 2000) err += "e0123456789";
        err.resize(2000);
        std::cerr << err;
        return 1;
    }
    if (audio.starts_with("!sleep ")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(audio.c_str() + 7)));
        std::cout << "slept\n";
        return 0;
    }
    if (audio.starts_with("!badutf8")) {
        std::cout << "caf\xC3(\n";
        return 0;
    }
    if (audio.starts_with("!stdin")) {
        const std::string input = read_all(STDIN_FILENO).value_or("unreadable stdin");
        std::cout << (input.empty() ? "stdin closed" : input) << "\n";
        return 0;
    }
    std::cout << "<EOU>" << audio << " [EOU 0.91]\n<EOB>\n";
    return 0;
}
