// Read queries over the routing settings and decisions, the saved provider keys and the provider
// selections.
#include "db/rows_routing.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "db/query.h"

namespace db {
namespace {

// These queries turn account-scoped rows into answers about routing, provider keys and provider
// choice. Statistics reads pass through the day clamp and the window start before they reach the
// decision query. Key reads share one base query, and an image key lookup may make a second read
// that falls back to the chat row. Database failures travel up as results, except in the effective
// selection, which answers with the managed provider instead.
constexpr std::int64_t kDefaultStatsDays = 30;
constexpr std::int64_t kMaxStatsDays = 365;

Column byok_column(const char* name) { return Column{"byok_credentials", name}; }

// The key reads here start from this query, so the account filter is set in one place and callers
// only add to it. It sets no order, which leaves the row order to SQLite.
Select credentials_of(std::string_view license_key) {
    Select query = select_records<ByokCredential>();
    query.filter(eq(byok_column("license_key"), to_value(license_key)));
    return query;
}

core::Result<std::optional<ByokCredential>> load_credential(Connection& conn, std::string_view license_key,
                                                            std::string_view provider_id) {
    return load_optional<ByokCredential>(
        conn, credentials_of(license_key).filter(eq(byok_column("provider_id"), to_value(provider_id))));
}

// An empty string counts as blank too, because all_of is true for an empty range. The unsigned
// char parameter matters: isspace is undefined for negative values, which a plain char can hold
// for non-ASCII bytes.
bool is_blank(const std::optional<std::string>& text) {
    return !text || std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

// The prefix lets one account hold a chat key and an image key for the same provider in one table:
// "openai" and "image:openai" are separate rows.
std::string image_credential_id(std::string_view image_provider_id) {
    return std::string(kImageKeyPrefix) + std::string(image_provider_id);
}

// ---- Routing -------------------------------------------------------------------------------------

core::Result<std::optional<RovikSettings>> load_rovik_settings(Connection& conn, std::string_view license_key) {
    return load_optional<RovikSettings>(conn, select_records<RovikSettings>().filter(
                                                  eq(Column{"rovik_settings", "license_key"}, to_value(license_key))));
}

core::Result<std::vector<RovikDecision>> load_rovik_decisions_since(Connection& conn, std::string_view license_key,
                                                                    Timestamp since) {
    Select query = select_records<RovikDecision>();
    query.filter(eq(Column{"rovik_decisions", "license_key"}, to_value(license_key)))
        .filter(ge(Column{"rovik_decisions", "created_at"}, to_value(since)))
        .order_by("created_at", Direction::Desc);
    return load_all<RovikDecision>(conn, query);
}

bool routing_module_enabled(std::string_view modules, std::string_view module) {
    auto parsed = core::parse_json(modules);
    if (!parsed || !parsed->is_object()) return true;
    const auto entry = parsed->find(std::string(module));
    // The order of the tests matters, since get<bool>() throws on a value that is not a boolean.
    // For the module "chat", {"chat": false} gives false, while {"chat": 0} and {} give true.
    return entry == parsed->end() || !entry->is_boolean() || entry->get<bool>();
}

std::int64_t rovik_stats_days(std::optional<std::int64_t> days) {
    // For example, no value gives 30, -5 gives 1 and 1000 gives 365. The explicit int64 on the
    // lower limit is needed because clamp takes its three arguments as one type.
    return std::clamp(days.value_or(kDefaultStatsDays), std::int64_t{1}, kMaxStatsDays);
}

Timestamp rovik_stats_window_start(std::optional<std::int64_t> days, Timestamp now_utc) {
    // Days are fixed 24-hour spans, not calendar days: a one-day window asked for at 15:00 starts
    // at 15:00 the day before. The clamp keeps the subtraction small even for a huge request.
    return Timestamp{now_utc.time - std::chrono::days(rovik_stats_days(days))};
}

core::Result<std::vector<RovikDecision>> load_rovik_stats_decisions(Connection& conn, std::string_view license_key,
                                                                    std::optional<std::int64_t> days,
                                                                    Timestamp now_utc) {
    auto rows = load_rovik_decisions_since(conn, license_key, rovik_stats_window_start(days, now_utc));
    if (!rows) return core::fail("Read routing stats failed: " + rows.error());
    return rows;
}

// ---- Provider keys -------------------------------------------------------------------------------

core::Result<std::optional<ByokCredential>> load_chat_credential(Connection& conn, std::string_view license_key,
                                                                 std::string_view provider_id) {
    return load_credential(conn, license_key, provider_id);
}

bool chat_key_serves_images(std::string_view image_provider_id) {
    return image_provider_id == "openrouter" || image_provider_id == "openai" || image_provider_id == "google";
}

core::Result<std::optional<ByokCredential>> load_image_credential(Connection& conn, std::string_view license_key,
                                                                  std::string_view image_provider_id) {
    auto own = load_credential(conn, license_key, image_credential_id(image_provider_id));
    // A failed read returns here as a failure, so a database error is not mistaken for a missing
    // image key and covered by the chat key. An image row that exists wins over the chat row.
    if (!own || *own || !chat_key_serves_images(image_provider_id)) return own;
    auto chat = load_credential(conn, license_key, image_provider_id);
    if (!chat || !*chat) return chat;
    // A chat key saved for a custom base URL speaks to another service; it does not serve images.
    if (!is_blank((*chat)->base_url)) return std::optional<ByokCredential>();
    return chat;
}

core::Result<std::vector<ByokCredential>> load_credentials(Connection& conn, std::string_view license_key) {
    return load_all<ByokCredential>(conn, credentials_of(license_key));
}

core::Result<std::vector<ByokCredential>> load_image_credentials(Connection& conn, std::string_view license_key) {
    // The prefix holds neither of LIKE's wildcards, % and _, so it needs no escaping.
    return load_all<ByokCredential>(
        conn, credentials_of(license_key).filter(like(byok_column("provider_id"), std::string(kImageKeyPrefix) + "%")));
}

// ---- Provider selection --------------------------------------------------------------------------

std::string_view selection_table(SelectionKind kind) {
    return kind == SelectionKind::Chat ? "cloud_provider_selection" : "image_provider_selection";
}

core::Result<std::optional<ProviderSelection>> load_selection_row(Connection& conn, SelectionKind kind,
                                                                  std::string_view license_key) {
    const std::string_view table = selection_table(kind);
    // The record's own table is the chat one, so the table is passed explicitly. The filter below
    // must name the same table, or an image query would refer to a table it does not select from.
    Select query = select_records<ProviderSelection>(table);
    query.filter(eq(Column{std::string(table), "license_key"}, to_value(license_key)));
    return load_optional<ProviderSelection>(conn, query);
}

EffectiveSelection load_effective_selection(Connection& conn, SelectionKind kind, std::string_view license_key,
                                            const ProviderKnown& known) {
    auto row = load_selection_row(conn, kind, license_key);
    if (row && *row) {
        const ProviderSelection& selection = **row;
        // The managed provider is tested first, so it is accepted even when `known` is empty. The
        // check of `known` itself is needed because calling an empty std::function throws.
        if (selection.provider_id == kManagedProvider || (known && known(selection.provider_id))) {
            return EffectiveSelection{selection.provider_id, selection.model};
        }
    }
    // The stored model is dropped together with the provider, so a model name chosen for one
    // provider is not sent to another. The row itself stays unchanged.
    return EffectiveSelection{std::string(kManagedProvider), std::nullopt};
}

}  // namespace db
