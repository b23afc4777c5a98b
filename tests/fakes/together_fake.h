// A fake Together AI image service on 127.0.0.1: POST /v1/images/generations with
// "Authorization: Bearer <key>". A wrong key gets 401 with a text body; otherwise the reply carries
// the image in the shape the test chose, as the real service's variants do. Requests are recorded.
#pragma once

#include <string>
#include <vector>

#include "kit/fake_http_server.h"

namespace testkit {

enum class TogetherShape {
    data,         // {"data": [{"b64_json": ...}]}
    output_list,  // {"output": [{"b64_json": ...}]}
    output_data,  // {"output": {"data": [{"b64_json": ...}]}}
    empty_data,   // {"data": []}
    urls,         // {"data": [{"url": ...}]}
};

class FakeTogether {
public:
    explicit FakeTogether(std::string key);

    // The endpoint address the app is given (DOZEZAVIV_TOGETHER_API_URL).
    std::string base_url() const { return server_.base_url(); }
    // The next replies carry `image_base64` (any text) in `shape`.
    void answer(TogetherShape shape, const std::string& image_base64);
    std::vector<RecordedRequest> requests() const { return server_.requests(); }

private:
    std::string key_;
    FakeHttpServer server_;
};

}  // namespace testkit
