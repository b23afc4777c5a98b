// Recording fake programs (see fake_program.h).
#include "kit/fake_program.h"

#include <cstdlib>
#include <fstream>
#include <thread>

#include "kit/temp_dir.h"

namespace testkit {

// The script saves its record first and only then writes output, writes to standard error, sleeps
// and exits, so a call can be seen while the fake is still sleeping. The folder and name are fixed
// in the script's text here, whereas the FAKE_ variables are read at each run.
void write_recording_program(const std::filesystem::path& program, const std::filesystem::path& record_dir) {
    // Made up front because the script's redirections create files but not folders.
    std::filesystem::create_directories(record_dir);
    const std::string name = program.filename().string();
    // Written under a temporary name and moved into place, so a reader never sees half a record.
    write_file(program, "#!/bin/sh\n"
                        "out='" + record_dir.string() + "/" + name + ".'$$\n"
                        "pwd > \"$out.part\"\n"
                        "for arg in \"$@\"; do printf '%s\\n' \"$arg\" >> \"$out.part\"; done\n"
                        "mv \"$out.part\" \"$out\"\n"
                        "if [ -n \"$FAKE_OUTPUT_ARG\" ]; then eval \"made=\\${$FAKE_OUTPUT_ARG}\"\n"
                        "  { echo \"CI=$CI\"; echo \"PATH=$PATH\"; ls -A; } > \"$made\"; fi\n"
                        "if [ -n \"$FAKE_STDERR\" ]; then printf '%s' \"$FAKE_STDERR\" >&2; fi\n"
                        "if [ -n \"$FAKE_SLEEP\" ]; then sleep \"$FAKE_SLEEP\"; fi\n"
                        "exit \"${FAKE_EXIT_CODE:-0}\"\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                              std::filesystem::perms::group_exec);
}

// A folder that is missing or cannot be read ends the loop through ec, without an exception, and
// gives the calls read until then.
std::vector<RecordedCall> recorded_calls(const std::filesystem::path& record_dir, const std::string& name) {
    std::vector<RecordedCall> calls;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(record_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        // The dot keeps longer names apart: for "ffmpeg", the file "ffmpeg2.71" is passed over. A
        // ".part" file is a record still being written.
        if (!file.starts_with(name + ".") || file.ends_with(".part")) continue;
        std::ifstream in(it->path());
        RecordedCall call;
        // The process id is what follows the name and its dot: "paplay.4321" gives 4321.
        call.pid = std::atoi(file.substr(name.size() + 1).c_str());
        std::getline(in, call.cwd);
        // The first line was the working folder; each further line is one argument, and an empty
        // line is an empty argument.
        for (std::string line; std::getline(in, line);) call.args.push_back(line);
        calls.push_back(std::move(call));
    }
    return calls;
}

std::vector<RecordedCall> wait_for_calls(const std::filesystem::path& record_dir, const std::string& name,
                                         size_t count, std::chrono::milliseconds timeout) {
    std::vector<RecordedCall> calls;
    poll_until([&] {
        calls = recorded_calls(record_dir, name);
        return calls.size() >= count;
    }, timeout);
    return calls;
}

// The condition is tested before the deadline, so it runs at least once even with a zero timeout,
// and once more after the last sleep. The steady clock keeps changes of the system time out of the
// wait.
bool poll_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The kernel keeps the /proc entry until the process has been reaped.
bool process_exists(int pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

}  // namespace testkit
