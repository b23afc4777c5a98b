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
// and the routes of a generation, for the models it accepts (accept_model; one by default):
//   openai:     POST /v1/images/generations (JSON) and /v1/images/edits (multipart, its parts
//               recorded as the server parsed them): "data"[0] with "b64_json", or "url" once an
//               image address is set
//   gemini:     POST /v1beta/models/<model>:generateContent?key=: a text part, then the picture
//               under "inlineData" (or "inline_data" with snake-case members)
//   openrouter: POST /api/v1/chat/completions: "choices"[0]."message"."images"[0]."image_url"."url",
//               a data URL, or the image address once set
//   fal:        POST /<model> answers "status_url" and "response_url"; the status address answers
//               the scripted states in turn (the last repeats), the result address "images"[0]."url"
//   bfl:        POST /v1/<model> answers "polling_url" (/v1/get_result?id=<task>), which answers the
//               scripted states in turn (the last repeats), "Ready" with "result"."sample"
// fal and bfl name the task addresses on their own server unless another address base is set (a
// second loopback name, another server). Their pictures are GET /files/sample.png on the same
// server unless an image address is set. A wrong key gets the refusal its real counterpart gives.
// A scripted status replaces the answer of the listing route, another that of the submission.
// Every request is recorded; a test may script further routes on server().
#pragma once

#include <cstddef>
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

    // A small PNG picture every fake answers, as bytes and as base64.
    static std::string sample_png();
    static std::string sample_base64();
    // The model the fake accepts from the start: gpt-image-1, gemini-2.5-flash-image,
    // google/gemini-2.5-flash-image, fal-ai/flux/dev, flux-pro-1.1.
    static std::string default_model(ImageWire wire);

    // Serves the generation route of one more model (gemini, fal, bfl; the others take any model).
    void accept_model(const std::string& model);
    // The picture's address in answers (openai, openrouter, fal, bfl); empty goes back to the
    // defaults (base64 or a data URL for openai and openrouter, /files/sample.png for fal and bfl).
    void set_image_address(std::string url);
    // Gemini answers "inline_data" with "mime_type" instead of "inlineData" with "mimeType".
    void set_snake_case(bool snake);
    // The states the status (fal) or polling (bfl) address answers in turn; the last repeats.
    void set_poll_states(std::vector<std::string> states);
    // The scheme, host and port of the status, result and polling addresses the fake answers.
    void set_task_address(std::string base);
    // From now on the submission route answers this status and body; status 0 goes back.
    void answer_submission(int status, std::string body = "{}", std::string content_type = "application/json");

private:
    Reply listing(const RecordedRequest& request) const;
    Reply generation(const RecordedRequest& request);
    Reply poll(const RecordedRequest& request);
    Reply fal_result(const RecordedRequest& request) const;
    Reply refusal() const;
    std::string presented_key(const RecordedRequest& request) const;
    std::string picture_address() const;
    std::string task_base() const;

    ImageWire wire_;
    std::string key_;
    mutable std::mutex mutex_;  // the fields below, read on the server thread
    core::Json models_;
    core::Json fal_text_items_;
    core::Json fal_image_items_;
    Reply forced_{0};
    Reply forced_submission_{0};
    std::string image_address_;
    bool snake_case_ = false;
    std::vector<std::string> poll_states_;
    std::size_t polls_ = 0;
    std::string task_address_;
    FakeHttpServer server_;
};

// A host of result pictures on 127.0.0.1: bytes with a chosen content type, a 404 at
// /missing.png, an HTML page with status 500 at /broken.png.
class FakeImageHost {
public:
    FakeImageHost();
    // Serves `bytes` at `path` with that content type; answers the address.
    std::string serve(const std::string& path, std::string bytes, std::string content_type);
    std::string address(const std::string& path) const { return server_.base_url() + path; }
    static std::string broken_page();
    FakeHttpServer& server() { return server_; }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }

private:
    FakeHttpServer server_;
};

}  // namespace testkit
