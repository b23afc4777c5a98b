// The fake backend and its helpers (see fake_backend.h).
#include "kit/fake_backend.h"

#include <vector>

namespace testkit {

// A header sent with an empty value gives an empty string, not nothing.
std::optional<std::string> header_of(const RecordedRequest& request, const std::string& name) {
    const auto it = request.headers.find(name);
    if (it == request.headers.end()) return std::nullopt;
    return it->second;
}


// server_ is declared before url_, so it already has its port when the variable is set.
FakeBackend::FakeBackend() : url_(kBackendUrlVariable, server_.base_url()) {}

RecordedRequest BackendTest::only_request() {
    const std::vector<RecordedRequest> received = backend_.requests();
    // An expectation does not return, so the empty case needs its own value: front() on an empty
    // vector is undefined.
    EXPECT_EQ(received.size(), 1u);
    return received.empty() ? RecordedRequest{} : received.front();
}

}  // namespace testkit
