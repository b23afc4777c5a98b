// The save dialog's grant step and its scripted stand-in (see save_dialog.h).
#include "platform/save_dialog.h"

namespace platform {

std::optional<std::filesystem::path> ask_save_path(SaveDialog& dialog, FileGrants* grants,
                                                   const SaveDialogRequest& request) {
    std::optional<std::filesystem::path> chosen = dialog.choose(request);
    // A cancelled dialog grants nothing. With a null `grants` the chosen path is still returned,
    // only without a grant.
    if (chosen && grants != nullptr) grants->grant(*chosen);
    return chosen;
}

void ScriptedSaveDialog::queue(std::optional<std::filesystem::path> choice) {
    const std::lock_guard lock(mutex_);
    choices_.push_back(std::move(choice));
}

std::vector<SaveDialogRequest> ScriptedSaveDialog::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

std::optional<std::filesystem::path> ScriptedSaveDialog::choose(const SaveDialogRequest& request) {
    const std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // The request is recorded before this test, so a call that an empty queue turns into a cancel
    // still appears in requests().
    if (choices_.empty()) return std::nullopt;
    // Taken out before pop_front() destroys the element; a queued nothing uses up its turn too.
    std::optional<std::filesystem::path> choice = std::move(choices_.front());
    choices_.pop_front();
    return choice;
}

}  // namespace platform
