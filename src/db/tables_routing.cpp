// Write statements and sequences of model routing, provider keys and provider selections.
#include "db/tables_routing.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "core/logging.h"
#include "core/text.h"
#include "core/uuid.h"
#include "db/query.h"
#include "db/store.h"

namespace db {
namespace {

// Keeps the state of model routing and of provider keys: the routing settings of a license key, a
// log of routing decisions, stored credentials, and the provider selected for chat or images.
// Sequences whose writes depend on a read run in an immediate transaction, and a return before its
// commit leaves nothing applied. Rejections are counted in the settings row and switch routing off
// at a limit; saving the settings, clearing the key or resetting the failures sets the count back
// to 0. A decision is inserted under a new id first, and its outcome is filled into that row
// later.
constexpr std::size_t kFailureTextLimit = 140;
// The context length at which routing_context_size reaches 1.0; it is a float so that the division
// there keeps its fraction.
constexpr float kFullContextTokens = 200000.0F;

Column settings_column(const char* name) { return Column{"rovik_settings", name}; }
Column byok_column(const char* name) { return Column{"byok_credentials", name}; }

Predicate settings_of(std::string_view license_key) {
    return eq(settings_column("license_key"), to_value(license_key));
}

// Both values are needed: the provider alone would also reach the keys of other licenses. For an
// image key the provider id is the one image_credential_id gives, not the plain one.
Predicate credential_of(std::string_view license_key, std::string_view provider_id) {
    return both(eq(byok_column("license_key"), to_value(license_key)),
                eq(byok_column("provider_id"), to_value(provider_id)));
}

// The result is a view into `text` and must not outlive it. "  abc \n" gives "abc"; text of blanks
// only gives an empty view, which save_rovik_settings treats as no key given.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// The cast is needed because std::isspace is undefined for negative values, and bytes above 127
// are negative where char is signed.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
// In UTF-8 each byte after the first of a character has 10 as its top two bits. For "é", the bytes
// C3 A9, masking leaves C0 and 80, so only the second is a continuation.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The words of `text` joined by single blanks.
std::string collapse_white_space(std::string_view text) {
    std::string out;
    bool pending_blank = false;
    for (const char c : text) {
        if (is_space(c)) {
            // A blank is only noted here and written once another word follows, so blanks at the
            // start and the end never reach the result: "  a \n b " becomes "a b".
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) out += ' ';
        pending_blank = false;
        out += c;
    }
    return out;
}

// The byte length of the first `count` characters (code points) of `text`, or nothing when it has
// no more than `count`.
std::optional<std::size_t> prefix_bytes(std::string_view text, std::size_t count) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_continuation_byte(text[i])) continue;
        // Stops at the first byte of the character after the wanted ones, so a cut there never
        // splits a character. In "aéb" with a count of 2 that is index 3, as "é" takes two bytes.
        if (characters == count) return i;
        ++characters;
    }
    return std::nullopt;
}

core::Result<std::int64_t> set_last_error(Connection& conn, std::string_view license_key, std::string_view provider_id,
                                          const std::optional<std::string>& text, bool renew_updated_at) {
    Update statement{"byok_credentials"};
    // An absent text clears the column, which is how a recorded failure is taken back.
    statement.set("last_error", to_value(text));
    // Only record_chat_key_failure asks for a new time; clearing a failure and the image-key
    // failures leave it alone.
    if (renew_updated_at) statement.set_current_timestamp();
    statement.filter(credential_of(license_key, provider_id));
    return execute(conn, statement);
}

// Deletes a key and, when the selection of that kind names `selected_id`, resets it to the
// managed default; both or neither.
core::Result<void> remove_key(Connection& conn, std::string_view license_key, std::string_view stored_id,
                              SelectionKind kind, std::string_view selected_id) {
    // The two ids differ for image keys: the credential row is stored under image_credential_id,
    // while the selection names the plain provider id. For chat keys both are the same.
    const auto failed = [](const std::string& cause) { return core::fail("Could not remove the key: " + cause); };
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return failed(transaction.error());
    // A key that does not exist is no failure; the selection is still checked afterwards.
    if (auto deleted = execute(conn, Delete("byok_credentials").filter(credential_of(license_key, stored_id)));
        !deleted) {
        return failed(deleted.error());
    }
    auto selection = load_selection_row(conn, kind, license_key);
    if (!selection) return failed(selection.error());
    // The first test is whether a selection row exists at all. Without one, or with another
    // provider selected, nothing is reset.
    if (*selection && (*selection)->provider_id == selected_id) {
        if (auto reset = store_selection(conn, kind, license_key, kManagedProvider, std::nullopt); !reset) {
            // This failure keeps the text of store_selection, "Could not switch provider: ", and
            // does not get the prefix used here. Leaving without the commit takes the deletion
            // back too.
            return reset;
        }
    }
    if (auto committed = transaction->commit(); !committed) return failed(committed.error());
    return {};
}

}  // namespace

// ---- Routing settings ----------------------------------------------------------------------------

core::Result<RovikSettings> save_rovik_settings(Connection& conn, std::string_view license_key,
                                                const RoutingSettingsSave& save, const SecretCodec& codec) {
    const auto failed = [](const std::string& cause) { return core::fail("Save routing settings failed: " + cause); };

    // The read and the write it decides stand together, so two saves cannot both insert.
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return failed(transaction.error());
    auto stored = load_rovik_settings(conn, license_key);
    if (!stored) return failed(stored.error());
    // Null when no settings are stored yet, which later chooses between update and insert. The
    // pointer leads into `stored`, so that has to stay alive and unchanged until the end of its
    // use.
    const RovikSettings* row = stored->has_value() ? &**stored : nullptr;

    std::string api_key;
    // An absent key and one of blanks only both count as not given, so saving other settings keeps
    // the stored key. Removing it is the work of clear_rovik_key.
    const std::string_view given = save.api_key ? trimmed(*save.api_key) : std::string_view{};
    if (!given.empty()) {
        auto sealed = codec.seal(given);
        // A failure to seal ends the save before any statement has written.
        if (!sealed) return failed(sealed.error());
        api_key = std::move(*sealed);
    } else if (row && !row->api_key.empty()) {
        api_key = row->api_key;
        // A key an earlier version kept in clear is sealed at this save.
        if (!codec.is_sealed(api_key)) {
            auto sealed = codec.seal(api_key);
            if (!sealed) return failed(sealed.error());
            api_key = std::move(*sealed);
        }
    }
    // A value given in the save wins; otherwise the stored one stays, and without a row it is
    // false.
    const bool requested = save.enabled.value_or(row && row->enabled);
    const bool consent = save.consent.value_or(row && row->consent);
    // Routing is on only with a request, consent and a key together. A first save with enabled
    // true but no consent stores enabled as false and reports no failure. The wish itself is not
    // kept: a later save that only gives consent reads that stored false, so enabled has to be
    // sent again.
    const bool enabled = requested && consent && !api_key.empty();
    const std::string modules = save.modules ? *save.modules : row ? row->modules : std::string("{}");

    core::Result<std::int64_t> written = 0;
    if (row) {
        Update statement{"rovik_settings"};
        // Besides the settings, the update forgets earlier rejections, so a count close to the
        // limit does not carry over to the saved key.
        statement.set("api_key", to_value(api_key))
            .set("enabled", to_value(enabled))
            .set("consent", to_value(consent))
            .set("modules", to_value(modules))
            .set("auth_failures", to_value(std::int32_t{0}))
            .set("last_error", Value(nullptr))
            .set_current_timestamp()
            .filter(settings_of(license_key));
        written = execute(conn, statement);
    } else {
        Insert statement{"rovik_settings"};
        // The rejection count and the last error are not named here, so a new row starts with the
        // defaults of those columns.
        statement.value("license_key", to_value(license_key))
            .value("api_key", to_value(api_key))
            .value("enabled", to_value(enabled))
            .value("consent", to_value(consent))
            .value("modules", to_value(modules));
        written = execute(conn, statement);
    }
    if (!written) return failed(written.error());
    if (auto committed = transaction->commit(); !committed) return failed(committed.error());

    // Read again so that the reply carries what the database filled in, such as times and
    // defaults. The save is already committed at this point, whatever this read answers.
    auto reply = load_rovik_settings(conn, license_key);
    if (!reply) return failed(reply.error());
    if (!*reply) return failed(std::string(kRecordNotFound));
    return std::move(**reply);
}

core::Result<std::int64_t> clear_rovik_key(Connection& conn, std::string_view license_key) {
    Update statement{"rovik_settings"};
    // Key and enabled are cleared together, which keeps the rule that routing is never on without
    // a key. Consent and modules stay for the next key.
    statement.set("api_key", to_value(""))
        .set("enabled", to_value(false))
        .set("auth_failures", to_value(std::int32_t{0}))
        .set("last_error", Value(nullptr))
        .set_current_timestamp()
        .filter(settings_of(license_key));
    auto cleared = execute(conn, statement);
    if (!cleared) return core::fail("Remove routing key failed: " + cleared.error());
    return cleared;
}

core::Result<std::int64_t> reset_rovik_failures(Connection& conn, std::string_view license_key) {
    Update statement{"rovik_settings"};
    // Routing that was switched off by rejections is not switched on again here; that takes a save
    // with enabled set. The row's time also stays as it is.
    statement.set("auth_failures", to_value(std::int32_t{0}))
        .set("last_error", Value(nullptr))
        .filter(settings_of(license_key));
    return execute(conn, statement);
}

core::Result<std::optional<std::int32_t>> record_rovik_rejection(Connection& conn, std::string_view license_key) {
    // One statement, so concurrent rejections never lose a count; SET reads the old values.
    static constexpr std::string_view kSql =
        "UPDATE `rovik_settings` SET `auth_failures` = MIN(`auth_failures` + 1, 2147483647), `last_error` = ?1, "
        "`enabled` = CASE WHEN `auth_failures` + 1 >= ?2 THEN 0 ELSE `enabled` END "
        "WHERE (`rovik_settings`.`license_key` = ?3) RETURNING `auth_failures`";
    // As SET reads the old count, the limit is compared with the old count plus one. If the limit
    // were 3, a stored 2 would become 3 and switch routing off in the same statement. MIN stops
    // the count at the largest 32-bit value, so it can still be read as one below.
    auto stmt = conn.prepare(kSql);
    if (!stmt) return core::fail(stmt.error());
    auto bound =
        stmt->bind_all({to_value(kRouterRejectedKey), to_value(kRejectionsBeforeRoutingOff), to_value(license_key)});
    if (!bound) return core::fail(bound.error());
    std::optional<std::int32_t> count;
    // Stepping goes on until no row is left, so the statement runs to its end. A license key
    // without a settings row returns no row, and the answer then stays empty.
    while (true) {
        auto row = stmt->step();
        if (!row) return core::fail(row.error());
        if (!*row) break;
        count = stmt->column_int32(0);
    }
    return count;
}

// ---- Routing decisions ---------------------------------------------------------------------------

std::int32_t routing_context_tokens(std::optional<std::int64_t> given) {
    if (!given || *given < 1) return 0;
    // The comparison is made in 64 bits before the cast, so a large number is capped and does not
    // wrap: 3000000000 becomes 2147483647. Absent, zero and negative counts have already given 0.
    return static_cast<std::int32_t>(std::min<std::int64_t>(*given, std::numeric_limits<std::int32_t>::max()));
}

float routing_context_size(std::int32_t context_tokens) {
    // 50000 tokens give 0.25; 300000 would give 1.5 and are held at 1.0.
    return std::clamp(static_cast<float>(context_tokens) / kFullContextTokens, 0.0F, 1.0F);
}

std::string record_rovik_decision(Connection& conn, const NewRovikDecision& decision) {
    std::string id = core::uuid_v4();
    // Capped once, and both the token count and the context size are written from this value, so
    // the two columns agree.
    const std::int32_t context_tokens = routing_context_tokens(decision.context_tokens);
    Insert statement{"rovik_decisions"};
    statement.value("id", to_value(id))
        .value("license_key", to_value(decision.license_key))
        .value("module", to_value(decision.module))
        .value("baseline_model", to_value(decision.baseline_model))
        .value_if_present("rovik_choice", decision.rovik_choice)
        .value("chosen_model", to_value(decision.chosen_model))
        .value("routed", to_value(decision.routed))
        .value("reason", to_value(decision.reason))
        .value_if_present("confidence", decision.confidence)
        .value_if_present("task_complexity", decision.task_complexity)
        .value_if_present("reasoning_required", decision.reasoning_required)
        .value_if_present("tool_complexity", decision.tool_complexity)
        .value("context_size", to_value(routing_context_size(context_tokens)))
        .value("context_tokens", to_value(context_tokens))
        .value("rovik_ms", to_value(decision.rovik_ms))
        .value("routing_tokens", to_value(decision.routing_tokens));
    // A decision that cannot be stored is only logged, and the id is answered all the same. The
    // caller cannot tell the difference, and a later report_rovik_outcome for that id finds no row
    // to update.
    if (auto inserted = execute(conn, statement); !inserted) {
        core::log::warn(kLogTarget, "[rovik] could not record decision: " + inserted.error());
    }
    return id;
}

core::Result<std::int64_t> report_rovik_outcome(Connection& conn, std::string_view decision_id,
                                                const RovikOutcome& outcome) {
    Update statement{"rovik_decisions"};
    // An outcome that does not say otherwise counts as a success with estimated token counts. A
    // second report for the same decision overwrites the first.
    statement.set("request_ms", to_value(outcome.request_ms))
        .set("prompt_tokens", to_value(outcome.prompt_tokens))
        .set("completion_tokens", to_value(outcome.completion_tokens))
        .set("tokens_estimated", to_value(outcome.tokens_estimated.value_or(true)))
        .set("baseline_cost", to_value(outcome.baseline_cost))
        .set("actual_cost", to_value(outcome.actual_cost))
        .set("success", to_value(outcome.success.value_or(true)))
        .filter(eq(Column{"rovik_decisions", "id"}, to_value(decision_id)));
    auto updated = execute(conn, statement);
    if (!updated) return core::fail("Record routing outcome failed: " + updated.error());
    return updated;
}

// ---- Provider keys -------------------------------------------------------------------------------

core::Result<void> store_provider_key(Connection& conn, const StoredProviderKey& key) {
    // Replacing writes a whole new row instead of changing the old one. Columns not named here,
    // last_error among them, start afresh, so the failure of a former key does not stick to the
    // new one, and an absent base_url does not keep the earlier address.
    Insert statement = Insert::replace("byok_credentials");
    statement.value("license_key", to_value(key.license_key))
        .value("provider_id", to_value(key.provider_id))
        .value_if_present("base_url", key.base_url)
        .value("ciphertext", to_value(key.ciphertext))
        .value("nonce", to_value(key.nonce))
        .value("key_suffix", to_value(key.key_suffix));
    if (auto stored = execute(conn, statement); !stored) return core::fail("Could not save the key: " + stored.error());
    return {};
}

std::string chat_key_failure_text(std::string_view failure) {
    // The lower-case copy is only for searching; the text that is kept retains its own case.
    const std::string lower = core::ascii_lower(failure);
    // Both phrases are required: "Image input is not supported" gives the notice, while "Model not
    // supported" is only shortened.
    const bool image_refused =
        lower.find("image") != std::string::npos && lower.find("not supported") != std::string::npos;
    if (lower.find("content must be a string") != std::string::npos || image_refused) {
        return std::string(kTextOnlyModelNotice);
    }
    // White space is collapsed before the cut, so line breaks and indentation do not use up the
    // limit.
    std::string text = collapse_white_space(failure);
    // The limit counts characters, not bytes: 140 stay unchanged, while 141 are cut to 140 and the
    // ellipsis is added on top.
    if (auto cut = prefix_bytes(text, kFailureTextLimit)) {
        text.resize(*cut);
        text += "…";
    }
    return text;
}

std::string image_key_failure_text(std::string_view failure) {
    std::string text = collapse_white_space(failure);
    // Unlike the chat text this gets no ellipsis, so it never exceeds the limit, and a refused
    // image has no special notice.
    if (auto cut = prefix_bytes(text, kFailureTextLimit)) text.resize(*cut);
    return text;
}

core::Result<std::int64_t> record_chat_key_failure(Connection& conn, std::string_view license_key,
                                                   std::string_view provider_id, std::string_view failure) {
    return set_last_error(conn, license_key, provider_id, chat_key_failure_text(failure), true);
}

core::Result<std::int64_t> clear_chat_key_failure(Connection& conn, std::string_view license_key,
                                                  std::string_view provider_id) {
    return set_last_error(conn, license_key, provider_id, std::nullopt, false);
}

core::Result<std::int64_t> set_image_key_failure(Connection& conn, std::string_view license_key,
                                                 std::string_view image_provider_id,
                                                 const std::optional<std::string>& failure) {
    std::optional<std::string> text;
    // An absent failure stays absent and clears the stored one; a failure with empty text is
    // stored as empty text.
    if (failure) text = image_key_failure_text(*failure);
    return set_last_error(conn, license_key, image_credential_id(image_provider_id), text, false);
}

core::Result<void> remove_chat_key(Connection& conn, std::string_view license_key, std::string_view provider_id) {
    return remove_key(conn, license_key, provider_id, SelectionKind::Chat, provider_id);
}

core::Result<void> remove_image_key(Connection& conn, std::string_view license_key,
                                    std::string_view image_provider_id) {
    return remove_key(conn, license_key, image_credential_id(image_provider_id), SelectionKind::Image,
                      image_provider_id);
}

// ---- Provider selection --------------------------------------------------------------------------

core::Result<void> store_selection(Connection& conn, SelectionKind kind, std::string_view license_key,
                                   std::string_view provider_id, const std::optional<std::string>& model) {
    // Opens no transaction of its own, so remove_key and select_chat_provider can run it inside
    // theirs. As the row is replaced, a model chosen earlier is not kept when `model` is absent.
    Insert statement = Insert::replace(std::string(selection_table(kind)));
    statement.value("license_key", to_value(license_key))
        .value("provider_id", to_value(provider_id))
        .value_if_present("model", model);
    if (auto stored = execute(conn, statement); !stored) {
        return core::fail("Could not switch provider: " + stored.error());
    }
    return {};
}

core::Result<void> select_chat_provider(Connection& conn, std::string_view license_key, std::string_view provider_id,
                                        const std::optional<std::string>& model, const ProviderKnown& known) {
    const bool managed = provider_id == kManagedProvider;
    // The managed provider needs neither this check nor a key. An empty `known` is tested before
    // it is called and counts as knowing no provider.
    if (!managed && !(known && known(provider_id))) {
        return core::fail("Unknown provider: " + std::string(provider_id));
    }
    // The lock is taken before the key is looked up, so no other connection can remove the key
    // between that check and the switch.
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return core::fail("Could not switch provider: " + transaction.error());
    if (!managed) {
        // A failed read counts as no key, as the gateway's credential lookup does.
        auto key = load_chat_credential(conn, license_key, provider_id);
        if (!key || !*key) return core::fail("Save a key for that provider first.");
    }
    if (auto stored = store_selection(conn, SelectionKind::Chat, license_key, provider_id, model); !stored)
        return stored;
    // Selecting a provider drops the old failure text of its key. If that fails it is only logged,
    // and the switch is still committed.
    if (auto cleared = clear_chat_key_failure(conn, license_key, provider_id); !cleared) {
        core::log::warn(kLogTarget, "Could not clear the key's last failure: " + cleared.error());
    }
    if (auto committed = transaction->commit(); !committed) {
        return core::fail("Could not switch provider: " + committed.error());
    }
    return {};
}

}  // namespace db
