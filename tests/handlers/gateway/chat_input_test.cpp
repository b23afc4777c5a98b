// Reading the chat commands' "input": the object form, the four-element array form, and the texts
// that name what is missing.
#include <gtest/gtest.h>

#include "core/json.h"
#include "handlers/gateway/chat_input.h"

namespace {

using handlers::gateway::GatewayChatInput;

// Both forms are read into the same struct through one function, which returns either the value or
// an error text. Each result is asserted before its fields are read, since the dereference needs a
// value.
TEST(GatewayChatInput, ReadsTheObjectAndTheArrayForm) {
    // The extra key "x" is ignored, not refused.
    const auto object = GatewayChatInput::from_json(
        core::Json::parse(R"({"request_id":"r1","provider_id":"groq","model":"m","payload":{"messages":[]},"x":1})"));
    ASSERT_TRUE(object.has_value()) << object.error();
    EXPECT_EQ(object->request_id, "r1");
    EXPECT_EQ(object->provider_id, "groq");
    EXPECT_EQ(object->model, "m");
    EXPECT_EQ(object->payload.dump(), R"({"messages":[]})");

    // Only the request id and the payload are required; the other two stay empty optionals.
    const auto bare = GatewayChatInput::from_json(core::Json::parse(R"({"request_id":"r2","payload":{}})"));
    ASSERT_TRUE(bare.has_value()) << bare.error();
    EXPECT_FALSE(bare->provider_id);
    EXPECT_FALSE(bare->model);

    // In the array form position decides: request id, provider, model, payload. A null leaves the
    // optional empty, but its place must still be there.
    const auto array = GatewayChatInput::from_json(core::Json::parse(R"(["r3",null,null,{}])"));
    ASSERT_TRUE(array.has_value()) << array.error();
    EXPECT_EQ(array->request_id, "r3");
    EXPECT_FALSE(array->provider_id);
}

TEST(GatewayChatInput, NamesWhatIsMissingOrTheLengthFound) {
    const struct {
        const char* json;
        const char* error_has;
    } cases[] = {
        {R"({"payload":{}})", "missing field `request_id`"},
        {R"({"request_id":"r"})", "missing field `payload`"},
        {R"(["r",null,null])", "invalid length 3"},
        {R"(["r",null,null,{},1])", "invalid length 5"},
        {R"("text")", "GatewayChatInput"},
    };
    for (const auto& c : cases) {
        const auto read = GatewayChatInput::from_json(core::Json::parse(c.json));
        ASSERT_FALSE(read.has_value()) << c.json;
        // Only a part of the text is required, so the wording around the field name or length may
        // change.
        EXPECT_NE(read.error().find(c.error_has), std::string::npos) << c.json << " -> " << read.error();
    }
}

}  // namespace
