// The native save dialog as command bodies see it: a title, a proposed file name and filters in,
// the path the user chose (or nothing when cancelled) out. The GTK shell provides the real dialog
// (platform/gtk/gtk_save_dialog.h); ScriptedSaveDialog stands in for it where no one can click
// (tests, the headless shell), since a native dialog waits for a person.
//
// One implementation is registered as the managed state SaveDialog. A chosen path is granted in
// FileGrants by ask_save_path, so the file commands may then write it.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_grants.h"

namespace platform {

// A filter: the name shown and file extensions without the dot; "*" stands for every file.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
    bool operator==(const FileFilter&) const = default;
};

struct SaveDialogRequest {
    std::string title;
    std::string proposed_name;
    std::vector<FileFilter> filters;  // in the order they are offered; the first is selected
    bool operator==(const SaveDialogRequest&) const = default;
};

class SaveDialog {
public:
    virtual ~SaveDialog() = default;
    // Shows the dialog and waits until the user closes it: the chosen absolute path, or nothing
    // when the user cancelled. Must not be called on the UI thread.
    virtual std::optional<std::filesystem::path> choose(const SaveDialogRequest& request) = 0;
};

// Asks `dialog` and, when a path was chosen, grants it in `grants` (may be null).
std::optional<std::filesystem::path> ask_save_path(SaveDialog& dialog, FileGrants* grants,
                                                   const SaveDialogRequest& request);

// Answers queued choices in order (a queued nothing is a cancel; an empty queue cancels) and keeps
// every request it was shown.
class ScriptedSaveDialog final : public SaveDialog {
public:
    void queue(std::optional<std::filesystem::path> choice);
    std::vector<SaveDialogRequest> requests() const;

    std::optional<std::filesystem::path> choose(const SaveDialogRequest& request) override;

private:
    mutable std::mutex mutex_;
    std::deque<std::optional<std::filesystem::path>> choices_;
    std::vector<SaveDialogRequest> requests_;
};

}  // namespace platform
