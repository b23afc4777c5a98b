// The page index's fake chat endpoint (see memory_fakes.h).
#include "fakes/memory_fakes.h"

#include <nlohmann/json.hpp>

#include "core/json.h"

namespace testkit {

FakePageIndexChat::FakePageIndexChat() {
    server_.on("POST", "/v1/chat/completions", [](const RecordedRequest& request) {
        const auto body = core::parse_json(request.body);
        std::string system;
        if (body && body->is_object() && body->contains("messages") && (*body)["messages"].is_array() &&
            !(*body)["messages"].empty() && (*body)["messages"][0].value("content", core::Json()).is_string())
            system = (*body)["messages"][0]["content"].get<std::string>();
        const std::string content =
            system.starts_with("You are the retrieval engine")
                ? "Here you are: {\"node_ids\": [\"n1\"], \"reasoning\": \"The first section covers it.\"}"
                : "This section is a fixture. It holds words.\nTopics: fixtures, words, pages";
        return closing(json_reply(200, {{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}));
    });
}

}  // namespace testkit
