// The native save dialog on the GTK shell: shown on the UI thread with the request's title,
// proposed name and filters while the asking thread waits; the chosen path or a cancel comes back.
// The test plays the user by answering the dialog it finds among the toplevel windows.
#include "platform/gtk/gtk_save_dialog.h"

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gtk_test_support.h"

namespace {

using gtktest::page_window;
using gtktest::pump_until;
namespace fs = std::filesystem;

GtkWidget* open_chooser() {
    GtkWidget* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
            found = GTK_WIDGET(item->data);
        }
    }
    g_list_free(toplevels);
    return found;
}

std::vector<std::string> filter_names(GtkFileChooser* chooser) {
    std::vector<std::string> names;
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    for (GSList* item = filters; item != nullptr; item = item->next) {
        names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(item->data)));
    }
    g_slist_free(filters);
    return names;
}

// Whatever happens in a test, the waiting thread is let go (any dialog still open is cancelled)
// before its future is destroyed, which would otherwise wait for it for ever.
struct LetGo {
    std::future<std::optional<fs::path>>& choice;
    ~LetGo() {
        pump_until([&] {
            if (GtkWidget* chooser = open_chooser()) gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
            return !choice.valid() || choice.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
    }
};

class GtkSaveDialogTest : public gtktest::ShellTest {
protected:
    // The file chooser reads its settings through GSettings. Kept in memory, they make no dconf
    // connection to the private session bus, whose end at the close of the run would otherwise
    // end this process with SIGTERM (GDBus's exit-on-close).
    static void SetUpTestSuite() { g_setenv("GSETTINGS_BACKEND", "memory", TRUE); }

    platform::SaveDialogRequest csv_request() {
        return {.title = "Save CSV Export",
                .proposed_name = "scores.csv",
                .filters = {{"CSV Files", {"csv"}}, {"All Files", {"*"}}}};
    }
};

TEST_F(GtkSaveDialogTest, ShowsTheRequestAndAnswersThePathTheUserChose) {
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));
    platform::GtkSaveDialog dialog(shell_);
    auto choice = std::async(std::launch::async, [&] { return dialog.choose(csv_request()); });
    const LetGo let_go{choice};

    ASSERT_TRUE(pump_until([] { return open_chooser() != nullptr; }));
    GtkWidget* chooser = open_chooser();
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Save CSV Export");
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(chooser)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), shell_.native_window("main"));
    gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
    EXPECT_STREQ(name, "scores.csv");
    g_free(name);
    EXPECT_EQ(filter_names(GTK_FILE_CHOOSER(chooser)), (std::vector<std::string>{"CSV Files", "All Files"}));

    const fs::path target = temp_.path() / "chosen.csv";
    ASSERT_TRUE(gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), temp_.path().c_str()));
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "chosen.csv");
    // The chooser widget asks its dialog to answer, as pressing Enter in the name field does (a
    // click on Save first checks the folder through the desktop's file services, which this
    // private session does not run).
    GtkWidget* widget = gtktest::find_widget(chooser, "GtkFileChooserWidget");
    ASSERT_NE(widget, nullptr);
    g_signal_emit_by_name(widget, "response-requested");
    ASSERT_TRUE(pump_until([&] { return choice.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(choice.get(), std::optional<fs::path>(target));
}

TEST_F(GtkSaveDialogTest, ACancelAnswersNothing) {
    platform::GtkSaveDialog dialog(shell_);
    auto choice = std::async(std::launch::async, [&] { return dialog.choose(csv_request()); });
    const LetGo let_go{choice};
    ASSERT_TRUE(pump_until([] { return open_chooser() != nullptr; }));
    gtk_dialog_response(GTK_DIALOG(open_chooser()), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(pump_until([&] { return choice.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(choice.get(), std::nullopt);
}

TEST_F(GtkSaveDialogTest, AskedOnTheUiThreadItShowsNothingAndAnswersNothing) {
    platform::GtkSaveDialog dialog(shell_);
    EXPECT_EQ(dialog.choose(csv_request()), std::nullopt);
    EXPECT_EQ(open_chooser(), nullptr);
}

}  // namespace
