// Fake programs for tests: a shell script put in a folder of the test's PATH in place of a real
// tool (xdg-open, paplay, ffmpeg…) that records each call — its working folder and arguments — in
// a file of its own, then writes what FAKE_STDERR holds to standard error and exits with
// FAKE_EXIT_CODE (0 when unset). With FAKE_SLEEP set it sleeps that many seconds before it exits.
// With FAKE_OUTPUT_ARG=n it makes the file its n-th argument names, as a tool writes its output,
// holding "CI=<$CI>", "PATH=<$PATH>" and the names in its working folder, one a line.
//
//   testkit::write_recording_program(bin / "paplay", records);
//   auto calls = testkit::wait_for_calls(records, "paplay", 1);
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testkit {

struct RecordedCall {
    int pid = 0;  // the fake program's process id
    std::string cwd;
    std::vector<std::string> args;  // without the program's own name
};

// Writes the executable script `program`; its calls go to `record_dir` as "<name>.<pid>" files.
void write_recording_program(const std::filesystem::path& program, const std::filesystem::path& record_dir);

// The calls of `name` recorded in `record_dir` so far, in no particular order.
std::vector<RecordedCall> recorded_calls(const std::filesystem::path& record_dir, const std::string& name);

// Polls until `count` calls of `name` are recorded (or the timeout passes) and answers them.
std::vector<RecordedCall> wait_for_calls(const std::filesystem::path& record_dir, const std::string& name,
                                         size_t count,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Polls `condition` every few milliseconds until it holds or `timeout` passes; its last answer.
bool poll_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

// True while a process with id `pid` exists, zombies included (a zombie is an unreaped child).
bool process_exists(int pid);

}  // namespace testkit
