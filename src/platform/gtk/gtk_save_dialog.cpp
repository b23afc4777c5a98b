// The native save dialog on GTK (see gtk_save_dialog.h).
#include "platform/gtk/gtk_save_dialog.h"

#include <future>
#include <memory>

#include <gtk/gtk.h>

#include "core/logging.h"
#include "platform/gtk/gtk_shell.h"

namespace platform {
namespace {

// What the response handler needs; owned by the dialog's signal connection.
struct PendingChoice {
    std::promise<std::optional<std::filesystem::path>> promise;
};

// Runs on the UI thread and ends the wait in choose(). It takes ownership of `data` and frees it
// on return, so it must run once per dialog; a promise can be set only once.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PendingChoice> pending(static_cast<PendingChoice*>(data));
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        // Null when the choice has no local path; `chosen` then stays empty and the caller sees a
        // cancel.
        if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::filesystem::path(file);
            g_free(file);
        }
    }
    // Reached for every response, since the thread in choose() stays blocked until the promise is
    // answered.
    pending->promise.set_value(std::move(chosen));
    // Drops the reference that gtk_file_chooser_native_new handed to the caller.
    g_object_unref(dialog);
}

void add_filters(GtkFileChooser* chooser, const SaveDialogRequest& request) {
    for (const FileFilter& filter : request.filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const std::string& extension : filter.extensions) {
            // "png" becomes "*.png", while "*" stays as it is: "*.*" would hide names without a
            // dot.
            gtk_file_filter_add_pattern(gtk_filter, extension == "*" ? "*" : ("*." + extension).c_str());
        }
        gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
    }
}

}  // namespace

GtkSaveDialog::GtkSaveDialog(GtkShell& shell, std::string parent_label)
    : shell_(shell), parent_label_(std::move(parent_label)) {}

std::optional<std::filesystem::path> GtkSaveDialog::choose(const SaveDialogRequest& request) {
    // Waiting here would block the very loop that has to show the dialog and deliver its response.
    if (shell_.on_ui_thread()) {
        core::log::warn("dialog", "A save dialog was asked for on the UI thread; treated as cancelled");
        return std::nullopt;
    }
    auto pending = std::make_unique<PendingChoice>();
    // Taken before `pending` moves into the job; the future stays tied to the promise wherever
    // that is moved.
    std::future<std::optional<std::filesystem::path>> choice = pending->promise.get_future();
    // The job owns the pending choice until the dialog takes it; a job the ended UI thread drops
    // breaks the promise, which answers as a cancel below.
    shell_.run_on_ui([this, request, pending = std::shared_ptr<PendingChoice>(std::move(pending))]() mutable {
        // Null when no window has that label; the dialog then opens without a parent.
        auto* parent = static_cast<GtkWindow*>(shell_.native_window(parent_label_));
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
        add_filters(chooser, request);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        // With the promise moved out, destroying the finished job no longer breaks it; on_response
        // deletes this new holder.
        auto* owned = new PendingChoice{std::move(pending->promise)};
        g_signal_connect(dialog, "response", G_CALLBACK(on_response), owned);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
    try {
        return choice.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

}  // namespace platform
