// Chat with the user's Ollama server: the chat records, the safety system message every request
// starts with, the whole and the streamed chat, and the server's status.
//
// Commands:
//   chat_with_ollama (request: ChatRequest); the reply's message content. Errors: "Failed to send
//     chat request: <why>", "Failed to get response from Ollama", "Failed to parse response: <why>".
//   stream_chat_with_ollama (request, sessionId); the sessionId once the server accepted the
//     request (same errors); then events (ChatStreamRelay): "ollama_chat_stream" {session_id,
//     content (all so far), done, model} per reply line, "ollama_chat_complete" {session_id,
//     final_content, model} after the line with done true, "ollama_chat_error" {session_id, error}
//     when the body fails, a line carries "error", or the body ends without a line with done true.
//   get_ollama_status (); {running, version, models_count}; running false when "/api/version"
//     cannot be reached or answers outside 2xx. Errors: "Failed to parse version response: <why>".
//   test_ollama_connection (ip, port); the same for http://<ip>:<port>. Errors: "Failed to connect
//     to Ollama at <ip>:<port>: <why>", "Ollama server responded with status: <code> <reason>",
//     "Failed to parse version response: <why>".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::ollama {

struct ChatMessage {
    std::string role;
    std::string content;
    std::optional<std::vector<std::string>> images{};  // the key is left out when absent
};

// The `request` argument and the body sent to "/api/chat"; `stream` and `options` are sent as
// null when absent.
struct ChatRequest {
    std::string model;
    std::vector<ChatMessage> messages;
    std::optional<bool> stream{};
    std::optional<core::Json> options{};

    static core::Result<ChatRequest> from_json(const core::Json& json);
    core::Json to_json() const;
};

// The 17-line safety system message (1,854 bytes).
const std::string& safety_system_prompt();
// Puts the safety system message first, before the caller's messages.
void prepend_safety_prompt(ChatRequest& request);

using EmitEvent = std::function<void(std::string_view event, const core::Json& payload)>;

// Turns the lines of a streamed chat reply into the chat events of one session.
class ChatStreamRelay {
public:
    ChatStreamRelay(std::string session_id, EmitEvent emit);
    // The lines one piece completed. After a line with done true the piece's later lines are not
    // read. Answers false once the relay has ended (an error line): nothing more is sent.
    bool on_lines(const std::vector<std::string>& lines);
    // The end of the body: `failure` is the transfer's error text, if any.
    void on_end(const std::optional<std::string>& failure);

private:
    void fail(const std::string& error);

    std::string session_id_;
    EmitEvent emit_;
    std::string content_;
    bool completed_ = false;
    bool ended_ = false;
};

core::Result<std::string> chat_with_ollama(ChatRequest request, platform::AppHandle app);
core::Result<std::string> stream_chat_with_ollama(ChatRequest request, std::string sessionId, platform::AppHandle app);
core::Result<core::Json> get_ollama_status(platform::AppHandle app);
core::Result<core::Json> test_ollama_connection(std::string ip, uint16_t port);

}  // namespace handlers::ollama
