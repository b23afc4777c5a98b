// A project file handed to the app (the shell's "open-vrq-file" event) in the real main page: the
// page imports it with handle_vrq_file_open, keeps it with projects, and says what happened.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "platform/command_message.h"
#include "platform/gtk/gtk_shell.h"
#include "gtk_test_support.h"

namespace {

using gtktest::page_value_becomes;
using gtktest::page_window;
using gtktest::pump_until;
using namespace std::chrono_literals;

// Gives null while the message is hidden, so an old or empty text can't pass for an answer. The
// expected values below carry their own quotes because a page's string comes back as JSON text.
constexpr const char* kStatus = R"(const s = document.getElementById("opened-project");
    return s.hidden ? null : s.textContent;)";

class GtkOpenVrqTest : public gtktest::ShellTest {
protected:
    // Answers the import with a canned project, or refuses a path that names "broken".
    void answer_commands() {
        shell_.set_command_handler([this](platform::CommandMessage message, platform::Reply reply) {
            // Recorded before any branch answers, so refused and unknown commands count too and
            // calls_ keeps the order in which the page asked.
            calls_.push_back({message.name, message.args});
            if (message.name == "get_app_data_dir") {
                reply.resolve("/data");
            } else if (message.name == "handle_vrq_file_open") {
                const std::string path = message.args.value("filePath", "");
                if (path.find("broken") != std::string::npos) {
                    reply.reject("Could not find project.json in the archive");
                    // Without this return the same reply would be rejected and then resolved as
                    // well.
                    return;
                }
                // The nested pairs become JSON objects. The test later finds project_id,
                // project_name and editor_state again in the page's "projects" call.
                reply.resolve(core::Json{{"metadata", nullptr},
                                         {"editor_state", {{"store", core::Json::object()}}},
                                         {"project_id", "0b4e28ba-2fa1-4d2e-883f-0016d3cca427"},
                                         {"project_name", "Lesson"}});
            } else if (message.name == "projects") {
                reply.resolve(core::Json{{"id", message.args["projectId"]}});
            } else {
                // Any command not listed above fails with its name in the error.
                reply.reject("command " + message.name + " not found");
            }
        });
    }

    std::vector<std::pair<std::string, core::Json>> calls_;
};

TEST_F(GtkOpenVrqTest, AnOpenedProjectFileIsImportedAndKept) {
    // Set before the window exists, so that the page's first call already finds a handler.
    answer_commands();
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));
    ASSERT_TRUE(pump_until([&] { return !calls_.empty(); }));  // the page is listening

    shell_.emit_to("main", "open-vrq-file", core::Json("/home/ana/Lesson.vrq"));
    ASSERT_TRUE(page_value_becomes(shell_, "main", kStatus, R"("Opened Lesson")"));
    // An ASSERT, since the lines below index calls_[1] and calls_[2]. Entry 0 is the call the page
    // made on its own before the event.
    ASSERT_EQ(calls_.size(), 3u);
    EXPECT_EQ(calls_[1].first, "handle_vrq_file_open");
    EXPECT_EQ(calls_[1].second, (core::Json{{"filePath", "/home/ana/Lesson.vrq"}}));
    EXPECT_EQ(calls_[2].first, "projects");
    EXPECT_EQ(calls_[2].second["projectId"], "0b4e28ba-2fa1-4d2e-883f-0016d3cca427");
    EXPECT_EQ(calls_[2].second["name"], "Lesson");
    // "sheet" travels as a string of JSON, so it is parsed before it is compared with the canned
    // editor_state.
    EXPECT_EQ(core::Json::parse(calls_[2].second["sheet"].get<std::string>()), (core::Json{{"store", core::Json::object()}}));

    shell_.emit_to("main", "open-vrq-file", core::Json("/tmp/broken.vrq"));
    EXPECT_TRUE(page_value_becomes(shell_, "main", kStatus,
                                   R"("Could not open /tmp/broken.vrq: Could not find project.json in the archive")"));
    // The refused import is still the last call: the page did not go on to "projects" with nothing
    // to keep.
    EXPECT_EQ(calls_.back().first, "handle_vrq_file_open");
}

}  // namespace
