// JSON nested too deep inside the string arguments of commands, sent through the dispatcher as a
// page sends them: every command that reads such a text refuses it with the reader's error (behind
// the command's usual prefix) and the process lives on, even at a depth that would overflow the
// stack if the value were ever copied or written.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/logging.h"
#include "core/json_depth.h"
#include "handlers/content_test_support.h"

namespace {

using core::Json;

// A JSON text of `depth` arrays, one inside the other: "[[[...]]]".
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Collects the messages logged while it lives (save_images_from_json_main answers "sucess" whatever
// happens and logs what went wrong).
class LoggedMessages {
public:
    LoggedMessages() {
        core::log::set_forwarder([this](core::log::Level, std::string_view, std::string_view message) {
            std::lock_guard lock(mutex_);
            messages_.emplace_back(message);
        });
    }
    ~LoggedMessages() { core::log::set_forwarder(nullptr); }
    LoggedMessages(const LoggedMessages&) = delete;
    LoggedMessages& operator=(const LoggedMessages&) = delete;

    bool contains(const std::string& text) const {
        std::lock_guard lock(mutex_);
        for (const std::string& message : messages_) {
            if (message == text) return true;
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

class DeepJsonArguments : public handlers_test::ContentTest {};

TEST_F(DeepJsonArguments, EveryCommandReadingJsonTextRefusesOneNestedTooDeep) {
    const std::string too_deep(core::kJsonTextTooDeepError);
    const std::string out = (app.temp().path() / "out.vrq").string();
    struct Case {
        std::string command;
        std::string text_argument;
        Json other_arguments;
        bool resolves;        // the refusal is the resolved value rather than a rejection
        std::string answer;   // the expected value or rejection text
        std::string logged;   // a message that must be logged, if any
    };
    const std::vector<Case> cases = {
        {"save_images_from_json_main", "data", Json::object(), true, "sucess", "Error parsing JSON: " + too_deep},
        {"export", "jsonData", {{"images", Json::array()}, {"path", out}, {"dataType", "pdf"}}, true,
         "Invalid PDF export data: " + too_deep, ""},
        {"export_vrq_project", "data", {{"outputPath", out}}, false, "Failed to parse export data: " + too_deep, ""},
        {"export_as_vrq", "data", {{"outputPath", out}}, false, "Failed to parse export data: " + too_deep, ""},
    };
    for (const std::size_t depth : {std::size_t{513}, std::size_t{100'000}}) {
        const std::string text = nested_arrays(depth);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.command + " at depth " + std::to_string(depth));
            LoggedMessages log;
            Json args = c.other_arguments;
            args[c.text_argument] = text;
            const core::Result<Json> answer = app.invoke(c.command, std::move(args));
            if (c.resolves) {
                ASSERT_TRUE(answer) << answer.error();
                EXPECT_EQ(*answer, c.answer);
            } else {
                ASSERT_FALSE(answer) << answer->dump();
                EXPECT_EQ(answer.error(), c.answer);
            }
            if (!c.logged.empty()) {
                EXPECT_TRUE(log.contains(c.logged));
            }
        }
    }
    // Nothing was recorded or written, and the app still answers.
    EXPECT_EQ(count_of("images"), 0);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(call("save_images_from_json_main", {{"data", R"({"images": [], "meta": {"type": "images", "path": "/x"}})"}}),
              "sucess");
}

}  // namespace
