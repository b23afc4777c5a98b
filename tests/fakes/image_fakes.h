// Fake image providers on 127.0.0.1, one per wire kind, for the gateway's image tests. Each accepts
// one key and answers the routes the image key test and model lists use, in the shapes of its real
// counterpart:
//   openai:     GET /v1/models (bearer key), "data" entries with "id"
//   gemini:     GET /v1beta/models?key=, "models" entries with "name", "displayName", "description"
//   openrouter: GET /api/v1/models?output_modalities=image (bearer key), "data" entries with
//               "architecture"."input_modalities"
//   fal:        GET /api/models?categories=<category>&page_size=60, the public catalogue: no key,
//               "items" with "id", "title", "shortDescription" per category
//   bfl:        GET /v1/get_result?id=<task> ("x-key"): 401 for a wrong key, else 404, as for a task
//               that does not exist
// A wrong key gets the refusal its real counterpart gives. A scripted status replaces the answer of
// the listing route. Every request is recorded; a test may script further routes on server().
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "kit/fake_http_server.h"

namespace testkit {

enum class ImageWire { openai, gemini, openrouter, fal, bfl };

class FakeImageProvider {
public:
    FakeImageProvider(ImageWire wire, std::string key);
    FakeImageProvider(const FakeImageProvider&) = delete;
    FakeImageProvider& operator=(const FakeImageProvider&) = delete;

    ImageWire wire() const { return wire_; }
    // The interface root a gateway is given: the server's address and "/v1" (gemini "/v1beta",
    // openrouter "/api/v1", fal none).
    std::string base_url() const;
    // The site address that serves fal's model catalogue: the server's address.
    std::string catalogue_url() const { return server_.base_url(); }
    FakeHttpServer& server() { return server_; }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }

    // The entries of the model list as the wire carries them; for fal, the items of one category.
    void set_models(core::Json entries);
    void set_fal_items(const std::string& category, core::Json items);
    // From now on the listing route (the capability check for bfl) answers this status and body
    // whatever the key; status 0 goes back to the usual answers.
    void answer_listing(int status, std::string body = "{}", std::string content_type = "application/json");

    static core::Json default_models(ImageWire wire);
    static core::Json default_fal_items(const std::string& category);

private:
    Reply listing(const RecordedRequest& request) const;
    std::string presented_key(const RecordedRequest& request) const;

    ImageWire wire_;
    std::string key_;
    mutable std::mutex mutex_;  // the fields below, read on the server thread
    core::Json models_;
    core::Json fal_text_items_;
    core::Json fal_image_items_;
    Reply forced_{0};
    FakeHttpServer server_;
};

}  // namespace testkit
