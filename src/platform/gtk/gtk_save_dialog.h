// The native save dialog on the GTK shell: a GtkFileChooserNative in save mode (the desktop
// portal's dialog where there is one), attached to the main window, with its own confirmation
// before a file is replaced. The dialog runs on the UI thread; the calling thread waits for the
// user's choice.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/save_dialog.h"

namespace platform {

class GtkShell;

class GtkSaveDialog final : public SaveDialog {
public:
    // `parent_label`: the window the dialog is attached to, when it exists.
    explicit GtkSaveDialog(GtkShell& shell, std::string parent_label = "main");

    // Waits for the user. Called on the UI thread (which the dialog needs) or once the UI thread
    // has ended, it shows nothing and answers nothing, as a cancel.
    std::optional<std::filesystem::path> choose(const SaveDialogRequest& request) override;

private:
    GtkShell& shell_;
    std::string parent_label_;
};

}  // namespace platform
