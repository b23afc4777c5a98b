// A fake OpenAI-compatible chat-completions endpoint on 127.0.0.1 for the page index: a request
// whose system message opens with "You are the retrieval engine" is answered with a JSON choice of
// the first section ({"node_ids": ["n1"], "reasoning": ...}) wrapped in a sentence; any other
// request with a two-sentence summary and a "Topics:" line. Every request is recorded.
#pragma once

#include <string>

#include "kit/fake_http_server.h"

namespace testkit {

class FakePageIndexChat {
public:
    FakePageIndexChat();
    // The base address for an access record's "base_url" or DOZEZAVIV_PAGEINDEX_LLM_URL.
    std::string base_url() const { return server_.base_url() + "/v1"; }
    FakeHttpServer& server() { return server_; }

private:
    FakeHttpServer server_;
};

}  // namespace testkit
