// The stream chunk mappers of the three wire kinds: each case feeds a stream's events to one
// mapper and compares every chunk, or the error, as text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "handlers/gateway/chat_stream_mapper.h"

namespace {

namespace gw = handlers::gateway;
using gw::ProviderKind;

// One line per event: its chunks joined by "\n", or "error: " and the message. Every event is also
// handed over to a second mapper, which must map it alike.
std::vector<std::string> run(ProviderKind kind, const std::vector<std::string>& events) {
    // One mapper serves the whole stream because it carries a count from event to event: the
    // Gemini case expects "call_0" from its first event and "call_1" from its second, and a mapper
    // made per event would give "call_0" twice.
    gw::ChatStreamMapper mapper(kind, "m-1");
    // This one has to get the same events in the same order as the first, or its call numbers
    // would drift and the comparisons below would fail for that reason alone.
    gw::ChatStreamMapper taking_over(kind, "m-1");
    std::vector<std::string> lines;
    for (const std::string& event : events) {
        // The result is dereferenced unchecked, so an event in the tables has to be well-formed
        // JSON.
        const core::Json parsed = *core::parse_json(event);
        // `parsed` is const, so this call cannot consume it; the next call gets a temporary copy
        // that the mapper is free to take apart.
        const gw::StreamChunks mapped = mapper.map(parsed);
        const gw::StreamChunks moved = taking_over.map(core::Json(parsed));
        EXPECT_EQ(moved.chunks, mapped.chunks) << event;
        EXPECT_EQ(moved.error, mapped.error) << event;
        std::string line;
        // Testing for an empty line works as the separator rule because a dumped chunk is at least
        // two characters long. Two chunks give "a\nb", and no chunks leave "".
        for (const core::Json& chunk : mapped.chunks) line += (line.empty() ? "" : "\n") + chunk.dump();
        if (mapped.error) {
            // An event gives chunks or an error, not both. The first Gemini error event holds a
            // candidate with the text "x" as well, and still has to give just "error: Bad key".
            EXPECT_TRUE(mapped.chunks.empty()) << event;
            line = "error: " + *mapped.error;
        }
        // A line is added even when it is empty, so that lines and events stay paired by position;
        // a "ping" shows up as "".
        lines.push_back(line);
    }
    return lines;
}

// A chunk of the gateway's own, as text.
std::string chunk(const std::string& delta, const std::string& finish = "null", const std::string& usage = "") {
    // The arguments are pasted in as raw JSON, so a finish reason brings its own quotes:
    // R"("stop")" gives "finish_reason":"stop", while the default gives a bare null. An empty
    // `usage` leaves the member out altogether. The order of the members counts, since the
    // comparison is between dumped texts.
    return R"({"id":"gateway","object":"chat.completion.chunk","model":"m-1","choices":[{"index":0,"delta":)" + delta +
           R"(,"finish_reason":)" + finish + "}]" + (usage.empty() ? "" : R"(,"usage":)" + usage) + "}";
}

// `events` and `lines` pair up by index, and the vectors are compared whole, so a missing or
// surplus line fails the case too.
struct Case {
    const char* name;
    ProviderKind kind;
    std::vector<std::string> events;
    std::vector<std::string> lines;
};

// For Anthropic, a block's index becomes the index of the tool call, 0 when absent. Input tokens
// arrive with message_start and output tokens with message_delta. A count written as text is not
// read: "12" gives prompt_tokens 0, and "9" leaves the usage out. The stop reasons tool_use,
// max_tokens and end_turn become tool_calls, length and stop; without one the finish stays null.
TEST(ChatStreamMapper, MapsEveryWireKindsEvents) {
    // For Gemini, parts keep their order and the finish and usage follow in a chunk of their own.
    // Just the first candidate is read, so "b" does not appear. Arguments turn into JSON text,
    // "{}" when absent. SAFETY ends as "stop", and an "error" member counts as an error even when
    // it is null, with the general message standing in for a text that is missing or no string.
    const Case cases[] = {
        {"openai passes chunks through",
         ProviderKind::openai,
         {R"({"id":"c1","model":"own","choices":[{"delta":{"content":"x"}}],"extra":true})",
          R"({"usage":{"total_tokens":3}})"},
         {R"({"id":"c1","model":"own","choices":[{"delta":{"content":"x"}}],"extra":true})",
          R"({"usage":{"total_tokens":3}})"}},
        {"openai errors",
         ProviderKind::openai,
         {R"({"error":{"message":"Rate limited","code":429}})", R"({"error":"flat"})", R"({"error":{"message":7}})"},
         {"error: Rate limited", "error: The provider returned an error.", "error: The provider returned an error."}},
        {"anthropic message",
         ProviderKind::anthropic,
         {R"({"type":"message_start","message":{"usage":{"input_tokens":12}}})",
          R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})",
          R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"tu_1","name":"look","input":{}}})",
          R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"q\":"}})",
          R"({"type":"content_block_delta","index":1,"delta":{"type":"thinking_delta","thinking":"t"}})",
          R"({"type":"content_block_stop","index":1})",
          R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":40}})",
          R"({"type":"message_stop"})", R"({"type":"ping"})", R"({"no_type":1})", R"({"type":7})"},
         {chunk(R"({"role":"assistant"})", "null", R"({"prompt_tokens":12,"completion_tokens":0})"), "",
          chunk(R"({"content":"Hi"})"),
          chunk(
              R"({"tool_calls":[{"index":1,"id":"tu_1","type":"function","function":{"name":"look","arguments":""}}]})"),
          chunk(R"({"tool_calls":[{"index":1,"function":{"arguments":"{\"q\":"}}]})"), "", "",
          chunk("{}", R"("tool_calls")", R"({"completion_tokens":40})"), "", "", "", ""}},
        {"anthropic defaults and stop reasons",
         ProviderKind::anthropic,
         {R"({"type":"message_start","message":{"usage":{"input_tokens":"12"}}})",
          R"({"type":"content_block_start","content_block":{"type":"tool_use","id":5}})",
          R"({"type":"content_block_delta","delta":{"type":"text_delta"}})",
          R"({"type":"content_block_delta","delta":{"type":"input_json_delta"}})",
          R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":"9"}})",
          R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})", R"({"type":"message_delta"})"},
         {chunk(R"({"role":"assistant"})", "null", R"({"prompt_tokens":0,"completion_tokens":0})"),
          chunk(R"({"tool_calls":[{"index":0,"id":5,"type":"function","function":{"name":"","arguments":""}}]})"),
          chunk(R"({"content":""})"), chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":""}}]})"),
          chunk("{}", R"("length")"), chunk("{}", R"("stop")"), chunk("{}")}},
        {"anthropic errors",
         ProviderKind::anthropic,
         {R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", R"({"type":"error"})"},
         {"error: Overloaded", "error: The provider returned an error."}},
        {"gemini numbers calls across the stream",
         ProviderKind::gemini,
         {R"({"candidates":[{"content":{"parts":[{"text":"Let me look"},{"functionCall":{"name":"look","args":{"q":"a"}}}]}}]})",
          R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"find"}},{"text":""}]},"finishReason":"STOP"}],)"
          R"("usageMetadata":{"promptTokenCount":5,"candidatesTokenCount":8}})"},
         {chunk(R"({"content":"Let me look"})") + "\n" +
              chunk(
                  R"({"tool_calls":[{"index":0,"id":"call_0","type":"function","function":{"name":"look","arguments":"{\"q\":\"a\"}"}}]})"),
          chunk(
              R"({"tool_calls":[{"index":1,"id":"call_1","type":"function","function":{"name":"find","arguments":"{}"}}]})") +
              "\n" + chunk(R"({"content":""})") + "\n" +
              chunk("{}", R"("stop")", R"({"prompt_tokens":5,"completion_tokens":8})")}},
        {"gemini finish, usage and ignored parts",
         ProviderKind::gemini,
         {R"({"usageMetadata":{"promptTokenCount":3}})", R"({"candidates":[{"finishReason":"MAX_TOKENS"}]})",
          R"({"candidates":[{"content":{"parts":[{"text":"a"}]},"finishReason":"SAFETY"},{"content":{"parts":[{"text":"b"}]}}]})",
          R"({"candidates":[]})", R"({"candidates":[{"content":{"parts":[{"text":3},{"inlineData":{}}]}}]})"},
         {chunk("{}", "null", R"({"prompt_tokens":3,"completion_tokens":0})"), chunk("{}", R"("length")"),
          chunk(R"({"content":"a"})") + "\n" + chunk("{}", R"("stop")"), "", ""}},
        {"gemini errors",
         ProviderKind::gemini,
         {R"({"error":{"code":400,"message":"Bad key"},"candidates":[{"content":{"parts":[{"text":"x"}]}}]})",
          R"({"error":null})"},
         {"error: Bad key", "error: The provider returned an error."}},
    };
    // `run` builds new mappers for each case, so the cases do not depend on their order here.
    for (const Case& c : cases) EXPECT_EQ(run(c.kind, c.events), c.lines) << c.name;
}

// Guards against a call count that outlives its mapper, for example a static one: the second run
// would then answer "call_1" with index 1.
TEST(ChatStreamMapper, KeepsEachStreamsCallCountToItself) {
    const std::string call = R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f"}}]}}]})";
    // The call has no "args", so the expected arguments are the text "{}" rather than an empty
    // string.
    const std::string first = chunk(
        R"({"tool_calls":[{"index":0,"id":"call_0","type":"function","function":{"name":"f","arguments":"{}"}}]})");
    EXPECT_EQ(run(ProviderKind::gemini, {call}), std::vector<std::string>{first});
    // The same input a second time has to give the same ids, as this run starts with mappers that
    // have counted nothing.
    EXPECT_EQ(run(ProviderKind::gemini, {call}), std::vector<std::string>{first});
}

}  // namespace
