// A fake of the maker's backend for the tests of every feature that talks to it: a FakeHttpServer
// on 127.0.0.1 that the backend address setting (DOZEZAVIV_BACKEND_URL) points to while it lives,
// the application driven as a page drives it, and small helpers to read what the backend received.
//
//   class ExamsTest : public testkit::BackendTest {};
//   TEST_F(ExamsTest, ...) { backend_.on("GET", "/exams", Reply{200, "[]"}); app_.invoke(...); }
#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kit/fake_http_server.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"

namespace testkit {

inline constexpr const char* kBackendUrlVariable = "DOZEZAVIV_BACKEND_URL";

// The value of the header `name` (lower case) as received, or nothing when it was not sent.
std::optional<std::string> header_of(const RecordedRequest& request, const std::string& name);

// A fake backend that the backend address setting points to while it lives.
class FakeBackend {
public:
    FakeBackend();
    FakeHttpServer& server() { return server_; }
    std::string base_url() const { return server_.base_url(); }

private:
    FakeHttpServer server_;
    ScopedEnv url_;
};

// A test with a fake backend (`backend_`) and the application (`app_`) that talks to it.
class BackendTest : public ::testing::Test {
protected:
    // The one request the backend received (fails the test when there is not exactly one).
    RecordedRequest only_request();

    FakeBackend fake_;
    FakeHttpServer& backend_ = fake_.server();
    TestApp app_;
};

}  // namespace testkit
