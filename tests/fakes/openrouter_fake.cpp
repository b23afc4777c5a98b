// The fake OpenRouter chat route: the bearer key checked, then the scripted or default reply.
#include "fakes/openrouter_fake.h"

#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

namespace testkit {
namespace {

std::string model_of(const RecordedRequest& request) {
    core::Result<core::Json> body = core::parse_json(request.body);
    if (!body || !body->is_object()) return std::string();
    const auto model = body->find("model");
    return model != body->end() && model->is_string() ? model->get<std::string>() : std::string();
}

}  // namespace

FakeOpenRouter::FakeOpenRouter(std::string key) : key_(std::move(key)) {
    server_.on("POST", "/api/v1/chat/completions", [this](const RecordedRequest& request) { return respond(request); });
    server_.on("GET", "/api/v1/models/count", [](const RecordedRequest&) {
        return json_reply(200, {{"count", catalogue().size()}});
    });
    server_.on("GET", "/api/v1/models", [](const RecordedRequest& request) {
        const auto asked = request.query.find("output_modalities");
        const std::string modality = asked == request.query.end() ? std::string("text") : asked->second;
        core::Json data = core::Json::array();
        for (const core::Json& model : catalogue()) {
            for (const core::Json& output : model["architecture"]["output_modalities"]) {
                if (output == modality) data.push_back(model);
            }
        }
        return json_reply(200, {{"data", std::move(data)}});
    });
}

void FakeOpenRouter::answer_listing(const std::string& path, Reply reply) {
    if (reply.chunks.empty()) reply.headers.push_back({"Connection", "close"});
    server_.on("GET", path, std::move(reply));
}

core::Json FakeOpenRouter::catalogue() {
    auto model = [](const char* id, const char* name, std::vector<std::string> outputs) {
        core::Json out = core::Json::object();
        out["id"] = id;
        out["name"] = name;
        out["architecture"] = {{"output_modalities", std::move(outputs)}};
        return out;
    };
    return core::Json::array(
        {model("openai/gpt-4o-mini", "OpenAI: GPT-4o-mini", {"text"}),
         model("google/gemini-2.5-flash-image", "Google: Gemini 2.5 Flash Image", {"image", "text"})});
}

void FakeOpenRouter::answer(Reply reply) {
    if (reply.chunks.empty()) reply.headers.push_back({"Connection", "close"});
    std::lock_guard lock(mutex_);
    scripted_ = std::move(reply);
}

void FakeOpenRouter::answer_json(int status, const core::Json& body) {
    Reply reply;
    reply.status = status;
    reply.body = body.dump();
    answer(std::move(reply));
}

core::Json FakeOpenRouter::completion(const std::string& model) {
    core::Json message = core::Json::object();
    message["role"] = "assistant";
    message["content"] = "Hello from the fake router.";
    message["refusal"] = nullptr;
    core::Json choice = core::Json::object();
    choice["logprobs"] = nullptr;
    choice["finish_reason"] = "stop";
    choice["native_finish_reason"] = "stop";
    choice["index"] = 0;
    choice["message"] = std::move(message);
    core::Json out = core::Json::object();
    out["id"] = "gen-fake-1";
    out["provider"] = "FakeProvider";
    out["model"] = model;
    out["object"] = "chat.completion";
    out["created"] = 1735689600;
    out["choices"] = core::Json::array({std::move(choice)});
    out["usage"] = {{"prompt_tokens", 250}, {"completion_tokens", 6}, {"total_tokens", 256}};
    return out;
}

Reply FakeOpenRouter::respond(const RecordedRequest& request) const {
    const auto auth = request.headers.find("authorization");
    if (auth == request.headers.end() || auth->second != "Bearer " + key_) {
        return json_reply(401, {{"error", {{"message", "No auth credentials found"}, {"code", 401}}}});
    }
    {
        std::lock_guard lock(mutex_);
        if (scripted_) return *scripted_;
    }
    return json_reply(200, completion(model_of(request)));
}

}  // namespace testkit
