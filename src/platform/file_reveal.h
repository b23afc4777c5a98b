// Showing a written file to the user, our stand-in for the Finder's "open -R": the desktop's file
// manager is asked over D-Bus (org.freedesktop.FileManager1 ShowItems) to show the file selected;
// where no file manager answers, the file's folder is handed to the desktop's opener instead.
// A reveal starts and returns at once; whether it worked is logged, never reported.
//
// One implementation is registered as the managed state FileRevealer. RecordingFileRevealer stands
// in for the desktop where nothing may open on screen (tests).
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    // Starts showing `file`; does not wait and never fails.
    virtual void reveal(const std::filesystem::path& file) = 0;
};

class DesktopFileRevealer final : public FileRevealer {
public:
    // `opener`: the program that opens the folder when no file manager answers on the bus.
    explicit DesktopFileRevealer(std::string opener = "xdg-open",
                                 std::chrono::milliseconds bus_timeout = std::chrono::seconds(5));

    // On a thread of its own: ShowItems with the file's URI on the session bus; on any failure
    // (no bus, no file manager, an error reply, no answer within the time-out) the opener with the
    // file's folder as its one argument.
    void reveal(const std::filesystem::path& file) override;

    // The same, on the calling thread, waiting for the bus's answer; true when the file manager
    // took the request, false when the folder went to the opener (or that failed too).
    bool reveal_now(const std::filesystem::path& file) const;

private:
    std::string opener_;
    std::chrono::milliseconds bus_timeout_;
};

// Keeps the files it is asked to reveal.
class RecordingFileRevealer final : public FileRevealer {
public:
    void reveal(const std::filesystem::path& file) override;
    std::vector<std::filesystem::path> revealed() const;
    // Waits until `count` files were revealed (or the timeout passes) and answers them.
    std::vector<std::filesystem::path> wait_for(size_t count,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::filesystem::path> revealed_;
};

}  // namespace platform
