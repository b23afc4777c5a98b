// Conversation records: reading and writing their JSON forms, and the conversation files
// (see chat_record.h).
#include "handlers/chat/chat_record.h"

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/json_args.h"
#include "core/private_files.h"
#include "core/whole_file.h"

namespace handlers::chat {

namespace fs = std::filesystem;

namespace {

// A field with a second accepted spelling on reading.
struct AlternativeKey {
    // The spelling put on disk, and the one named in a duplicate error.
    std::string_view written;
    // Accepted on reading only; a file that uses it changes to `written` the next time the record
    // is serialized.
    std::string_view also;
};

// Reads an optional field that may come under either spelling; both at once is a duplicate of
// the written one. Answers false when the reader has failed (by now or here).
template <class T>
bool read_either(core::RecordReader& reader, const core::Json& object, AlternativeKey key, std::optional<T>& out,
                 std::optional<std::string>& duplicate) {
    // An earlier failure must stay the one reported, so nothing more is read once the reader has
    // failed.
    if (!reader.ok()) return false;
    const bool has_written = object.contains(std::string(key.written));
    const bool has_also = object.contains(std::string(key.also));
    // The reader is asked for one key at a time and would not notice the other, so the clash is
    // caught here. {"image_url":"a","imageUrl":"b"} ends as "duplicate field `image_url`", even if
    // both values are equal.
    if (has_written && has_also) {
        duplicate = "duplicate field `" + std::string(key.written) + "`";
        return false;
    }
    // With only "imageUrl" in the object, `also` is looked up; with only "image_url", or with
    // neither, `written` is. In the last case the optional field stays empty and the read still
    // succeeds.
    reader.field(has_also ? key.also : key.written, out);
    return reader.ok();
}

// Turns the two places a failure can be kept into one result. At most one of them is set:
// read_either records a duplicate only while the reader is still ok, and its callers read nothing
// after that.
template <class T>
core::Result<T> reader_outcome(const core::RecordReader& reader, const std::optional<std::string>& duplicate, T value) {
    if (duplicate) return core::fail(*duplicate);
    if (!reader.ok()) return core::fail(*reader.error());
    return value;
}

// Cannot simply end in reader.finish like the other record readers here, because a duplicate
// across two spellings lives outside the reader; reader_outcome joins both.
core::Result<ChatMessage> read_chat_message(const core::Json& value) {
    core::RecordReader reader(value, "ChatMessage");
    reader.name_fields_in_errors();
    ChatMessage out;
    reader.field("id", out.id)
        .field("user_id", out.user_id)
        .field("content", out.content)
        .field("role", out.role)
        .field("created_at", out.created_at)
        .field("model", out.model)
        .field("agent", out.agent);
    std::optional<std::string> duplicate;
    // The && chain is used for its short circuit: the first field that fails stops the rest. Its
    // value is dropped, since the cause is already held by `reader` or `duplicate`. A new field
    // with two spellings has to join this chain, not follow it as a separate statement.
    read_either(reader, value, {"image_url", "imageUrl"}, out.image_url, duplicate) &&
        read_either(reader, value, {"reference_image", "referenceImage"}, out.reference_image, duplicate) &&
        read_either(reader, value, {"reference_image_path", "referenceImagePath"}, out.reference_image_path,
                    duplicate) &&
        read_either(reader, value, {"reference_images", "referenceImages"}, out.reference_images, duplicate);
    return reader_outcome(reader, duplicate, std::move(out));
}

// One spelling for each field, so every field goes through the reader alone. A snake_case
// "reference_image" in an image chat is skipped, not taken as a second form.
core::Result<ImageChatMessage> read_image_chat_message(const core::Json& value) {
    core::RecordReader reader(value, "ImageChatMessage");
    reader.name_fields_in_errors();
    ImageChatMessage out;
    reader.field("id", out.id)
        .field("user_id", out.user_id)
        .field("content", out.content)
        .field("role", out.role)
        .field("created_at", out.created_at)
        .field("model", out.model)
        .field("agent", out.agent)
        .field("imageUrl", out.image_url)
        .field("prompt", out.prompt)
        .field("referenceImage", out.reference_image)
        .field("referenceImagePath", out.reference_image_path)
        .field("referenceImages", out.reference_images);
    return reader.finish(std::move(out));
}

// All or nothing: the first element that fails ends the loop and its error is returned, so a
// conversation is never loaded with some messages missing. An empty list is valid and gives an
// empty vector.
template <class Message, class ReadMessage>
core::Result<std::vector<Message>> read_messages(const core::Json& value, const ReadMessage& read_message) {
    // Checked before the loop because iterating a Json that is not an array would also "work": an
    // object would yield its member values and null would yield nothing.
    if (core::Result<void> is_list = core::expect_sequence(value); !is_list) return core::fail(is_list.error());
    std::vector<Message> out;
    out.reserve(value.size());
    for (const core::Json& element : value) {
        core::Result<Message> message = read_message(element);
        if (!message) return core::fail(std::move(message.error()));
        out.push_back(std::move(*message));
    }
    return out;
}

// Shared by both families. The message type is taken from the `messages` member of History, so
// `read_message` has to return that same type; `record` is only the name shown in errors.
template <class History, class ReadMessage>
core::Result<History> read_history(const core::Json& value, std::string_view record, const ReadMessage& read_message) {
    using Message = typename decltype(History::messages)::value_type;
    core::RecordReader reader(value, record);
    reader.name_fields_in_errors();
    History out;
    reader.field("id", out.id)
        .field("user_id", out.user_id)
        .field("title", out.title)
        .field("created_at", out.created_at)
        .field("updated_at", out.updated_at)
        .field("type_field", out.type_field)
        .field("model", out.model)
        .field("messages", out.messages,
               [&](const core::Json& list) { return read_messages<Message>(list, read_message); });
    return reader.finish(std::move(out));
}

// Tests presence, not content: an optional holding "" is written as "", while an empty optional
// leaves the key out altogether. A record thus reads back with the same fields set.
template <class T>
void put_present(core::Json& out, std::string_view key, const std::optional<T>& value) {
    if (value) out[std::string(key)] = *value;
}

// The members both message kinds write first, in this order; `agent` always, null when none.
template <class Message>
core::Json message_head(const Message& message) {
    core::Json out = core::Json::object();
    out["id"] = message.id;
    out["user_id"] = message.user_id;
    out["content"] = message.content;
    out["role"] = message.role;
    out["created_at"] = message.created_at;
    out["model"] = message.model;
    // Both arms are wrapped in core::Json because the conditional needs one common type; a string
    // and nullptr have none.
    out["agent"] = message.agent ? core::Json(*message.agent) : core::Json(nullptr);
    return out;
}

// Always writes snake_case, whichever spelling was read. A message loaded with "imageUrl" is saved
// with "image_url", and since read_chat_message takes both, files of either form keep loading.
core::Json message_value(const ChatMessage& message) {
    core::Json out = message_head(message);
    put_present(out, "image_url", message.image_url);
    put_present(out, "reference_image", message.reference_image);
    put_present(out, "reference_image_path", message.reference_image_path);
    put_present(out, "reference_images", message.reference_images);
    return out;
}

core::Json message_value(const ImageChatMessage& message) {
    core::Json out = message_head(message);
    // These keys must match read_image_chat_message letter for letter. Written as "image_url", the
    // value would be an unknown key on the next read and would be lost without an error.
    put_present(out, "imageUrl", message.image_url);
    put_present(out, "prompt", message.prompt);
    put_present(out, "referenceImage", message.reference_image);
    put_present(out, "referenceImagePath", message.reference_image_path);
    put_present(out, "referenceImages", message.reference_images);
    return out;
}

// Single source of both the file form and the reply form, so a field added here appears in both.
// It also has to be added to read_history, or it would vanish at the next load and save.
template <class History>
core::Json history_value(const History& history) {
    core::Json out = core::Json::object();
    out["id"] = history.id;
    out["user_id"] = history.user_id;
    out["title"] = history.title;
    out["created_at"] = history.created_at;
    out["updated_at"] = history.updated_at;
    out["type_field"] = history.type_field;
    out["model"] = history.model;
    core::Json messages = core::Json::array();
    // The overload of message_value is picked by the element type, which is what gives each family
    // its own key spelling.
    for (const auto& message : history.messages) messages.push_back(message_value(message));
    out["messages"] = std::move(messages);
    return out;
}

std::string pretty(const core::Json& value) {
    // Texts in records come from JSON readers, so they are valid UTF-8; `replace` only keeps the
    // writer from throwing should one ever not be.
    return value.dump(2, ' ', false, core::Json::error_handler_t::replace);
}

// Two kinds of failure come back through one result: text that is not JSON, with the parser's
// error, and JSON that is not a valid record, with the error of read_history.
template <class History, class ReadMessage>
core::Result<History> parse_history(std::string_view text, std::string_view record, const ReadMessage& read_message) {
    core::Result<core::Json> value = core::parse_json_strict(text);
    if (!value) return core::fail(std::move(value.error()));
    return read_history<History>(*value, record, read_message);
}

}  // namespace

// For a value that is already parsed; deserialize_chat_history does the same from text. Both end
// in read_history with the same message reader, so they accept the same records.
core::Result<ChatHistory> ChatHistory::from_json(const core::Json& value) {
    return read_history<ChatHistory>(value, "ChatHistory", read_chat_message);
}

core::Result<ImageChatHistory> ImageChatHistory::from_json(const core::Json& value) {
    return read_history<ImageChatHistory>(value, "ImageChatHistory", read_image_chat_message);
}

core::Result<ChatHistory> deserialize_chat_history(std::string_view text) {
    return parse_history<ChatHistory>(text, "ChatHistory", read_chat_message);
}

core::Result<ImageChatHistory> deserialize_image_chat_history(std::string_view text) {
    return parse_history<ImageChatHistory>(text, "ImageChatHistory", read_image_chat_message);
}

std::string serialize_chat_history(const ChatHistory& history) { return pretty(history_value(history)); }
std::string serialize_image_chat_history(const ImageChatHistory& history) { return pretty(history_value(history)); }
core::Json chat_history_to_value(const ChatHistory& history) { return history_value(history); }
core::Json image_chat_history_to_value(const ImageChatHistory& history) { return history_value(history); }

// ---- Folders and files ---------------------------------------------------------------------------

fs::path conversation_folder(const fs::path& data_dir, ChatFamily family) {
    return data_dir / "user" / (family == ChatFamily::Chat ? "chats" : "image_chats");
}

core::Result<fs::path> conversation_file(const fs::path& folder, std::string_view id) {
    // The id becomes a file name, so anything that could lead out of the folder or cut the name
    // short is refused. The explicit length 3 is needed to include the NUL in the search set;
    // without it the view would end before that character. "a/b" and ".." fail, "a.b" passes.
    const bool unsafe = id.empty() || id == "." || id == ".." ||
                        id.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
    if (unsafe) return core::fail("Invalid chat history id: " + std::string(id));
    // The suffix is appended as text, not set as an extension, so a dot inside the id survives:
    // "a.b" becomes "a.b.json", where replacing the extension would give "a.json" and collide with
    // the id "a".
    return folder / (std::string(id) + ".json");
}

// Only the last extension counts, so "x.json.bad" is not a conversation file. A file named just
// ".json" is not one either, as std::filesystem sees a leading dot as part of the name.
bool is_conversation_file(const fs::path& path) { return path.extension() == ".json"; }

std::mutex& conversation_file_lock(const fs::path& path) { return core::lock_for_path(path); }

core::Result<void> write_conversation_file(const fs::path& path, std::string_view text) {
    // The mutex is not recursive: a caller that already holds this file's lock must call
    // core::write_file_atomic directly, as update_conversation_file does, or it would block on
    // itself.
    std::lock_guard lock(conversation_file_lock(path));
    return core::write_file_atomic(path, text);
}

core::Result<bool> update_conversation_file(const fs::path& path,
                                            const std::function<std::optional<std::string>(std::string_view)>& change) {
    // Held across read, `change` and write, so no other writer using this lock can slip in
    // between. For that reason `change` must not call write_conversation_file or
    // update_conversation_file on the same path, and should be quick.
    std::lock_guard lock(conversation_file_lock(path));
    core::Result<std::string> text = core::read_whole_file(path);
    if (!text) return core::fail(std::move(text.error()));
    // The view handed to `change` points into the local `text`, so it must not be kept after the
    // call.
    std::optional<std::string> changed = change(*text);
    // No text means "leave the file alone" and is a success that answers false. An empty string is
    // different: it counts as a new text and would empty the file.
    if (!changed) return false;
    if (core::Result<void> written = core::write_file_atomic(path, *changed); !written) {
        return core::fail(std::move(written.error()));
    }
    return true;
}

}  // namespace handlers::chat
