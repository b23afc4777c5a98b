// The feature wiring: every managed state a registered command takes is registered on a headless
// app (checked for the whole table without running a body), and the headless services stand in
// for the desktop. (The setup hook run on a wired headless app: startup_flow_test, lifecycle_test.)
#include "main/feature_wiring.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "handlers/screen_time/screen_time.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"
#include "main/command_binder.h"
#include "platform/file_reveal.h"
#include "platform/save_dialog.h"

namespace {

// A body taking two managed states, as get_screen_time does.
core::Json two_states(std::shared_ptr<handlers::screen_time::ScreenTimeState> /*state*/,
                      std::shared_ptr<app::WindowFocusState> /*focus*/) {
    return nullptr;
}

// Every command's managed states, the whole table: a name here was wired nowhere.
TEST(FeatureWiring, EveryManagedStateACommandTakesIsRegistered) {
    testkit::TestApp app;
    size_t taking_states = 0;
    for (const app::CommandEntry& entry : app.headless().dispatcher().entries()) {
        ASSERT_NE(entry.missing_states, nullptr) << entry.name;
        EXPECT_EQ(entry.missing_states(entry, app.shell().states()), std::vector<std::string_view>{}) << entry.name;
        platform::StateRegistry none;
        if (!entry.missing_states(entry, none).empty()) ++taking_states;
    }
    // get_screen_time, update_screen_time, add_task, remove_task and the three sidecar commands.
    EXPECT_GE(taking_states, 7u);
}

TEST(FeatureWiring, TheStateCheckNamesTheKeysOfUnregisteredStatesInOrder) {
    const app::CommandEntry entry =
        app::bind_command<&two_states>("two_states", app::Owner::AppShell, app::kSync, "state", "windowState");
    platform::StateRegistry states;
    EXPECT_EQ(entry.missing_states(entry, states), (std::vector<std::string_view>{"state", "windowState"}));
    states.emplace<app::WindowFocusState>();
    EXPECT_EQ(entry.missing_states(entry, states), std::vector<std::string_view>{"state"});
}

TEST(FeatureWiring, HeadlessServicesCancelEveryDialogAndRecordReveals) {
    testkit::TestApp app;
    const auto dialog = std::dynamic_pointer_cast<platform::ScriptedSaveDialog>(app.shell().states().get<platform::SaveDialog>());
    ASSERT_TRUE(dialog);
    const core::Result<core::Json> cancelled =
        app.invoke("export_csv_with_dialog", {{"csvContent", "a"}, {"defaultFilename", "a.csv"}});
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "Export cancelled by user");
    ASSERT_EQ(dialog->requests().size(), 1u);
    EXPECT_EQ(dialog->requests()[0].proposed_name, "a.csv");

    // A test scripts the registered dialog: the chosen path is written, granted and revealed.
    const auto revealer =
        std::dynamic_pointer_cast<platform::RecordingFileRevealer>(app.shell().states().get<platform::FileRevealer>());
    ASSERT_TRUE(revealer);
    const std::filesystem::path chosen = app.temp().path() / "chosen.csv";
    dialog->queue(chosen);
    EXPECT_EQ(app.invoke("export_csv_with_dialog", {{"csvContent", "a"}, {"defaultFilename", "a.csv"}}).value(),
              chosen.string());
    EXPECT_EQ(revealer->wait_for(1), std::vector<std::filesystem::path>{chosen});
    EXPECT_EQ(app.invoke("read_temp_file", {{"path", chosen.string()}}).value(), core::Json::array({97}));
}

}  // namespace
