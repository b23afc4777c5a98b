// The model-hosting site's addresses as a table, and one real request of each kind to the fake site.
#include "handlers/model_hub/hub_addresses.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "fakes/hub_fake.h"
#include "kit/scoped_env.h"
#include "net/http_client.h"

namespace {

using handlers::model_hub::hub_file_url;
using handlers::model_hub::hub_listing_url;

TEST(HubAddresses, JoinWithSingleSlashesAndEncodeEachSegment) {
    struct Case {
        std::string got;
        std::string want;
    };
    // Surplus slashes vanish while an inner slash still divides segments: "//a b/c?d#e.gguf" loses
    // its two leading slashes, keeps the one before "c", and has its space, "?" and "#" written as
    // %20, %3F and %23. A percent sign is encoded as well, so "..%2F" becomes "..%252F" and cannot
    // turn back into a slash when the site decodes it once.
    const Case cases[] = {
        {hub_file_url("https://hub.test", "dozezaviv/Annotators", "u2net.onnx"),
         "https://hub.test/dozezaviv/Annotators/resolve/main/u2net.onnx"},
        {hub_file_url("https://hub.test/", "owner/name", "onnx/model.onnx", true),
         "https://hub.test/owner/name/resolve/main/onnx/model.onnx?download=true"},
        {hub_file_url("https://hub.test//", "/owner//name/", "//a b/c?d#e.gguf"),
         "https://hub.test/owner/name/resolve/main/a%20b/c%3Fd%23e.gguf"},
        {hub_file_url("https://hub.test/mirror", "o/n", "..%2F"), "https://hub.test/mirror/o/n/resolve/main/..%252F"},
        {hub_listing_url("https://hub.test", "dozezaviv/onnxtr-linknet-resnet18"),
         "https://hub.test/api/models/dozezaviv/onnxtr-linknet-resnet18/tree/main"},
        {hub_listing_url("https://hub.test/", "own er/na&me"), "https://hub.test/api/models/own%20er/na%26me/tree/main"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(HubAddresses, BaseIsOneSettingAndTheFakeSiteAnswersBothKinds) {
    testkit::FakeHub hub;
    hub.put("owner/name", "onnx/model.onnx", {"model bytes"});
    hub.put("owner/name", "config.json", {"{}"});
    // The slash added here has to be gone again in the settings, which is what the comparison with
    // the bare base_url() below checks.
    testkit::ScopedEnv base("DOZEZAVIV_MODEL_HUB_URL", hub.base_url() + "/");
    const std::string site = handlers::model_hub::HubSettings::from_environment().base_url;
    EXPECT_EQ(site, hub.base_url());

    auto file = net::send({.url = hub_file_url(site, "owner/name", "onnx/model.onnx", true)});
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status(), 200);
    EXPECT_EQ(file->body, "model bytes");
    auto listing = net::send({.url = hub_listing_url(site, "owner/name")});
    ASSERT_TRUE(listing);
    auto entries = core::parse_json(listing->body);
    ASSERT_TRUE(entries);
    std::vector<std::string> paths;
    for (const auto& entry : *entries) paths.push_back(entry.at("path").get<std::string>());
    // The listing covers the top level only, so "onnx/model.onnx" shows up as its folder "onnx",
    // and the entries come in the order they were put.
    EXPECT_EQ(paths, (std::vector<std::string>{"onnx", "config.json"}));
    const auto requests = hub.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The file was requested before the listing, so it is request 0, and its target must still
    // carry the query.
    EXPECT_EQ(requests[0].target, "/owner/name/resolve/main/onnx/model.onnx?download=true");
}

}  // namespace
