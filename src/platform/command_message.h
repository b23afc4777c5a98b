// What the shell hands the command dispatcher for each call a page makes: the message (name,
// arguments, sending window) and the reply handle that settles the page's promise exactly once.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "platform/shell.h"

namespace platform {

struct CommandMessage {
    std::string name;   // exactly as the page sent it
    core::Json args;    // the arguments object, looked up by key
    Window window;      // the window whose page sent the call
};

// The settled value as the page receives it: serialised JSON, a JSON string for a rejection.
struct ReplyValue {
    bool ok = false;
    std::string json;
};

// Settles one call. The first resolve or reject is delivered; the handle is spent after that and
// later calls do nothing. A handle dropped unused sends nothing (a task the runtime never ran).
class Reply {
public:
    using Sink = std::move_only_function<void(ReplyValue)>;

    explicit Reply(Sink sink) : sink_(std::move(sink)) {}
    Reply(Reply&& other) noexcept : sink_(std::move(other.sink_)) { other.sink_ = nullptr; }
    Reply& operator=(Reply&& other) noexcept {
        sink_ = std::move(other.sink_);
        other.sink_ = nullptr;
        return *this;
    }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    // Serialises `value`; a value that cannot be serialised rejects with the serialiser's message.
    void resolve(const core::Json& value);
    // Rejects with `text` as a JSON string, unchanged.
    void reject(std::string_view text);

    bool spent() const { return !sink_; }

private:
    void send(ReplyValue value);

    Sink sink_;
};

}  // namespace platform
