// The fake Together AI image service.
#include "fakes/together_fake.h"

#include <nlohmann/json.hpp>

namespace testkit {

// Until a test calls answer, replies have the data shape with an empty image string. key_ must be
// set first, because answer copies it into the handler.
FakeTogether::FakeTogether(std::string key) : key_(std::move(key)) { answer(TogetherShape::data, ""); }

// The body is built once here, and the handler keeps copies of it and of the key, so a new shape
// needs a new call. ordered_json keeps the fields in the order written.
void FakeTogether::answer(TogetherShape shape, const std::string& image_base64) {
    nlohmann::ordered_json item = {{"b64_json", image_base64}};
    nlohmann::ordered_json body;
    switch (shape) {
        case TogetherShape::data: body = {{"id", "gen-1"}, {"data", {item}}}; break;
        case TogetherShape::output_list: body = {{"output", {item}}}; break;
        case TogetherShape::output_data: body = {{"output", {{"data", {item}}}}}; break;
        case TogetherShape::empty_data: body = {{"data", nlohmann::ordered_json::array()}}; break;
        // Like empty_data, this shape ignores image_base64.
        case TogetherShape::urls: body = {{"data", {{{"url", "https://example.invalid/a.png"}}}}}; break;
    }
    const std::string text = body.dump();
    const std::string key = key_;
    server_.on("POST", "/v1/images/generations", [text, key](const RecordedRequest& request) {
        if (header_value(request, "authorization") != "Bearer " + key) {
            return Reply{.status = 401, .body = "invalid api key", .content_type = "text/plain"};
        }
        return Reply{.status = 200, .body = text};
    });
}

}  // namespace testkit
