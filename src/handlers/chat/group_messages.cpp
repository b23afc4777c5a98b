// Group chat messages (see group_messages.h).
#include "handlers/chat/group_messages.h"

#include <nlohmann/json.hpp>

#include "core/json_args.h"
#include "db/rows_accounts.h"
#include "db/store.h"
#include "db/tables_accounts.h"
#include "secure_store/account_key.h"

namespace handlers::chat {

namespace {

// Gives every command here the same error prefix, so a missing key reads "Failed to get license
// key: " followed by the store's cause. Callers pass that text on unchanged.
core::Result<std::string> account_key(platform::AppHandle app) {
    core::Result<std::string> key = secure_store::get_current_account_key(app);
    if (!key) return core::fail("Failed to get license key: " + key.error());
    return key;
}

}  // namespace

// The order of the field calls matters: the message may also come as an array, whose elements are
// matched by position. Swapping two calls would swap their values, and adding a field means
// raising the count 6 as well.
core::Result<ChatMessageRequest> ChatMessageRequest::from_json(const core::Json& value) {
    core::RecordReader reader(value, "ChatMessageRequest", 6);
    ChatMessageRequest out;
    reader.field("group_id", out.group_id)
        .field("sender_id", out.sender_id)
        .field("sender_name", out.sender_name)
        .field("message_content", out.message_content)
        .field("message_type", out.message_type)
        .field("file_data", out.file_data);
    return reader.finish(std::move(out));
}

// Three fields, with the same rule on order and count as in ChatMessageRequest. `page` and
// `per_page` stay empty when absent, so that the store can tell "not given" from a number.
core::Result<GetChatMessagesRequest> GetChatMessagesRequest::from_json(const core::Json& value) {
    core::RecordReader reader(value, "GetChatMessagesRequest", 3);
    GetChatMessagesRequest out;
    reader.field("group_id", out.group_id).field("page", out.page).field("per_page", out.per_page);
    return reader.finish(std::move(out));
}

// The key is fetched first, so without an account the database is never asked. It is passed to the
// store apart from the row: the request names the sender, but it cannot choose the account the
// message is kept under.
core::Result<core::Json> save_chat_message(const ChatMessageRequest& message, platform::AppHandle app) {
    core::Result<std::string> key = account_key(app);
    if (!key) return core::fail(std::move(key.error()));
    const db::NewChatMessage row{.group_id = message.group_id,
                                 .sender_id = message.sender_id,
                                 .sender_name = message.sender_name,
                                 .message_content = message.message_content,
                                 .message_type = message.message_type,
                                 .file_data = message.file_data};
    core::Result<db::ChatMessageRow> saved =
        db::with_connection([&](db::Connection& conn) { return db::save_chat_message(conn, row, *key); });
    if (!saved) return core::fail(std::move(saved.error()));
    return db::chat_message_to_json(*saved);
}

// Filters by both group and account key, so two accounts on one device asking for the same group
// each see their own rows.
core::Result<core::Json> get_chat_messages(const GetChatMessagesRequest& request, platform::AppHandle app,
                                           db::PooledConnection conn) {
    core::Result<std::string> key = account_key(app);
    if (!key) return core::fail(std::move(key.error()));
    core::Result<db::ChatMessagePage> page =
        db::load_chat_messages(conn.get(), request.group_id, *key, request.page, request.per_page);
    if (!page) return core::fail(std::move(page.error()));
    core::Json out;
    // Unqualified on purpose: the overload is found through the namespaces of the argument types.
    to_json(out, *page);
    return out;
}

// Answers a bare array, with no totals or page numbers around it, in the order the store returned
// the rows.
core::Result<core::Json> get_recent_chat_messages(const std::string& group_id, std::optional<std::int64_t> limit,
                                                  platform::AppHandle app, db::PooledConnection conn) {
    core::Result<std::string> key = account_key(app);
    if (!key) return core::fail(std::move(key.error()));
    core::Result<std::vector<db::ChatMessageRow>> rows =
        db::load_recent_chat_messages(conn.get(), group_id, *key, limit);
    if (!rows) return core::fail(std::move(rows.error()));
    // Starts as an array and not as a default Json, which would be null: a group without messages
    // must answer [].
    core::Json out = core::Json::array();
    for (const db::ChatMessageRow& row : *rows) out.push_back(db::chat_message_to_json(row));
    return out;
}

// Takes no AppHandle and looks up no key, so it works with nobody signed in and also removes the
// rows that other accounts saved for this group.
core::Result<std::int64_t> delete_chat_messages_for_group(const std::string& group_id, db::PooledConnection conn) {
    return db::delete_group_chat_messages(conn.get(), group_id);
}

// The key goes into the delete itself, so an id that belongs to another account matches no row.
core::Result<bool> delete_chat_message(const std::string& message_id, platform::AppHandle app) {
    core::Result<std::string> key = account_key(app);
    if (!key) return core::fail(std::move(key.error()));
    core::Result<std::int64_t> deleted =
        db::with_connection([&](db::Connection& conn) { return db::delete_chat_message(conn, message_id, *key); });
    if (!deleted) return core::fail(std::move(deleted.error()));
    // Zero rows is an answer, not an error: false covers both an unknown id and a message of
    // another account, and the caller cannot tell them apart.
    return *deleted > 0;
}

}  // namespace handlers::chat
