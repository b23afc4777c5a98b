// Office editor windows on the GTK shell: the command's body runs off the UI thread as it does in
// the app, and the window it makes shows the editor page of our origin at the office sizes; a
// second request finds it again.
#include "handlers/office/office_windows.h"

#include <future>
#include <string>

#include <gtest/gtest.h>

#include "gtk_test_support.h"

namespace {

using gtktest::pump_until;
using platform::PhysicalSize;

class GtkOfficeWindowTest : public gtktest::ShellTest {
protected:
    // Runs office_open_window on a thread of its own while this (UI) thread serves the shell.
    core::Result<std::string> open(const std::string& kind, const std::optional<std::string>& path) {
        auto call = std::async(std::launch::async, [&] {
            return handlers::office::office_open_window(shell_.app(), kind, path, std::nullopt, std::nullopt);
        });
        EXPECT_TRUE(pump_until([&] { return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return call.get();
    }
};

TEST_F(GtkOfficeWindowTest, OpensTheEditorPageAtTheOfficeSizesAndFindsItAgain) {
    const core::Result<std::string> label = open("xlsx", "/Users/a/My File.xlsx");
    ASSERT_TRUE(label) << label.error();
    EXPECT_EQ(*label, "office-xlsx");
    ASSERT_TRUE(pump_until([&] {
        const auto state = shell_.window_state("office-xlsx");
        return state && state->visible && state->size == PhysicalSize{1280, 860};
    }));
    const platform::WindowState state = *shell_.window_state("office-xlsx");
    EXPECT_EQ(state.title, "Duzive Sheets");
    EXPECT_EQ(state.url, "dozezaviv://localhost/office/sheets/index.html?path=%2FUsers%2Fa%2FMy%20File.xlsx");

    const core::Result<std::string> again = open("xlsx", std::nullopt);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, "office-xlsx");
    EXPECT_EQ(shell_.window_labels(), std::vector<std::string>{"office-xlsx"});
    EXPECT_EQ(shell_.window_state("office-xlsx")->url, state.url) << "the open document stays";
}

}  // namespace
