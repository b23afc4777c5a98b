// Read queries over the installation row, local profiles, group chat messages and PDF embedding
// statuses.
#include "db/rows_accounts.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "core/time_format.h"
#include "db/query.h"
#include "db/record_json.h"

namespace db {
namespace {

constexpr std::int64_t kDefaultChatPageSize = 50;
constexpr std::int64_t kMaxChatPageSize = 100;

Column users_column(const char* name) { return Column{"users", name}; }
Column chat_column(const char* name) { return Column{"chat_messages", name}; }

// The filter both chat reads share: the group first, then the account key.
Select chat_messages_of(std::string_view group_id, std::string_view license_key) {
    Select query = select_records<ChatMessageRow>();
    query.filter(eq(chat_column("group_id"), to_value(group_id)))
        .filter(eq(chat_column("license_key"), to_value(license_key)));
    return query;
}

std::int64_t chat_page_size(std::optional<std::int64_t> requested) {
    return std::clamp(requested.value_or(kDefaultChatPageSize), std::int64_t{1}, kMaxChatPageSize);
}

std::string chat_time(Timestamp value) {
    const auto when = std::chrono::time_point_cast<std::chrono::system_clock::duration>(value.time);
    return core::format_time(when, "%Y-%m-%dT%H:%M:%S%.3fZ", core::Zone::Utc);
}

}  // namespace

void to_json(core::Json& out, const SystemConfig& row) { out = record_to_json(row); }
void to_json(core::Json& out, const User& row) { out = record_to_json(row); }
void to_json(core::Json& out, const PdfEmbeddingStatus& row) { out = record_to_json(row); }

core::Json chat_message_to_json(const ChatMessageRow& row) {
    core::Json out = core::Json::object();
    out["id"] = row.id.value_or("unknown");
    out["group_id"] = row.group_id;
    out["sender_id"] = row.sender_id;
    out["sender_name"] = row.sender_name;
    out["message_content"] = row.message_content;
    out["message_type"] = row.message_type;
    out["file_data"] = row.file_data ? core::Json(*row.file_data) : core::Json(nullptr);
    out["created_at"] = chat_time(row.created_at);
    out["updated_at"] = chat_time(row.updated_at);
    return out;
}

void to_json(core::Json& out, const ChatMessagePage& page) {
    core::Json messages = core::Json::array();
    for (const auto& row : page.messages) messages.push_back(chat_message_to_json(row));
    out = core::Json::object();
    out["messages"] = std::move(messages);
    out["total_count"] = page.total_count;
    out["page"] = page.page;
    out["per_page"] = page.per_page;
    out["total_pages"] = page.total_pages;
}

// ---- Installation row and profiles -----------------------------------------------------------------

core::Result<std::optional<SystemConfig>> load_system_row(Connection& conn) {
    return load_optional<SystemConfig>(conn, select_records<SystemConfig>());
}

core::Result<std::vector<User>> list_users(Connection& conn) {
    auto users = load_all<User>(conn, select_records<User>());
    if (!users) return core::fail("Error listing users: " + users.error());
    return users;
}

core::Result<std::vector<User>> load_users_by_id(Connection& conn, std::string_view id) {
    return load_all<User>(conn, select_records<User>().filter(eq(users_column("id"), to_value(id))));
}

core::Result<std::vector<User>> load_logged_in_users(Connection& conn) {
    return load_all<User>(conn, select_records<User>().filter(eq(users_column("is_logged_in"), to_value("true"))));
}

core::Result<std::string> logged_in_user_id(Connection& conn) {
    auto users = load_logged_in_users(conn);
    if (!users) return core::fail("error loading foo: " + users.error());
    if (users->empty() || !users->front().id) return std::string(kNoLoggedInUserId);
    return *users->front().id;
}

// ---- Chat messages -------------------------------------------------------------------------------

core::Result<ChatMessagePage> load_chat_messages(Connection& conn, std::string_view group_id,
                                                 std::string_view license_key, std::optional<std::int64_t> page,
                                                 std::optional<std::int64_t> per_page) {
    ChatMessagePage result;
    result.page = std::max(page.value_or(1), std::int64_t{1});
    result.per_page = chat_page_size(per_page);

    Select query = chat_messages_of(group_id, license_key);
    auto total = count(conn, query);
    if (!total) return core::fail(total.error());
    result.total_count = *total;
    result.total_pages = page_count(result.total_count, result.per_page);

    query.order_by("created_at", Direction::Desc)
        .limit(result.per_page)
        .offset(page_offset(result.page, result.per_page));
    auto rows = load_all<ChatMessageRow>(conn, query);
    if (!rows) return core::fail(rows.error());
    result.messages = std::move(*rows);
    return result;
}

core::Result<std::vector<ChatMessageRow>> load_recent_chat_messages(Connection& conn, std::string_view group_id,
                                                                    std::string_view license_key,
                                                                    std::optional<std::int64_t> limit) {
    Select query = chat_messages_of(group_id, license_key);
    query.order_by("created_at", Direction::Desc).limit(chat_page_size(limit));
    return load_all<ChatMessageRow>(conn, query);
}

core::Result<std::optional<ChatMessageRow>> load_chat_message(Connection& conn, std::string_view id) {
    return load_optional<ChatMessageRow>(conn,
                                         select_records<ChatMessageRow>().filter(eq(chat_column("id"), to_value(id))));
}

// ---- PDF embedding status ------------------------------------------------------------------------

core::Result<std::vector<PdfEmbeddingStatus>> load_pdf_embedding_statuses(Connection& conn,
                                                                         std::optional<std::string_view> pdf_path) {
    static constexpr std::string_view kAll =
        "SELECT pdf_path, pdf_name, is_embedded, embedding_model, total_chunks, last_embedded_at "
        "FROM pdf_embedding_status ORDER BY pdf_name ASC";
    static constexpr std::string_view kOne =
        "SELECT pdf_path, pdf_name, is_embedded, embedding_model, total_chunks, last_embedded_at "
        "FROM pdf_embedding_status WHERE pdf_path = ?1";

    auto stmt = conn.prepare(pdf_path ? kOne : kAll);
    if (!stmt) return core::fail("Failed to prepare query: " + stmt.error());
    if (pdf_path) {
        if (auto bound = stmt->bind_text(1, *pdf_path); !bound) return core::fail("Failed to execute query: " + bound.error());
    }
    std::vector<PdfEmbeddingStatus> statuses;
    for (bool first = true;; first = false) {
        auto has_row = stmt->step();
        if (!has_row) return core::fail((first ? "Failed to execute query: " : "Failed to read row: ") + has_row.error());
        if (!*has_row) break;
        auto row = decode_row<PdfEmbeddingStatus>(*stmt);
        if (!row) return core::fail("Failed to read row: " + row.error());
        statuses.push_back(std::move(*row));
    }
    return statuses;
}

}  // namespace db
