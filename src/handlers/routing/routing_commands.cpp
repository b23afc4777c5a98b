// The routing commands: the I/O around the pure decision (settings, breaker, the router with its
// deadlines, the decision row), the outcome report, the settings view and key test, and the
// statistics.
#include "handlers/routing/routing_commands.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include "core/json_args.h"
#include "core/logging.h"
#include "core/text.h"
#include "core/uuid.h"
#include "db/record_json.h"
#include "db/rows_routing.h"
#include "db/store.h"
#include "db/tables_routing.h"
#include "handlers/gateway/credentials.h"
#include "handlers/gateway/provider_catalogue.h"
#include "handlers/gateway/provider_http.h"
#include "handlers/routing/routing_breaker.h"
#include "handlers/routing/routing_decision.h"
#include "handlers/routing/routing_settings.h"
#include "handlers/routing/routing_stats.h"
#include "secure_store/provider_key_cipher.h"

namespace handlers::routing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Routes a prompt by reading the account's settings, asking the router only when no fast-out
// applies, settling a verdict and storing it as a decision row. The remaining commands work on the
// same data: outcomes are added to that row, settings and key tests act on the account's row, and
// statistics read the decisions back. The process-wide breaker links them, as routing both
// consults and feeds it while a saved setting or a working key closes it. Routing itself returns a
// verdict even when the settings, the router or the store fail.
constexpr std::string_view kLogTarget = "rovik";
// Bounds the whole test, because rovik_test_key makes one attempt and no retry.
constexpr milliseconds kKeyTestTimeout{1500};

// The account's settings row with its key opened; a failed read counts as no row, and a key that
// cannot be opened on this machine counts as no key.
struct OpenedSettings {
    // row.api_key keeps the sealed text; the opened text is in `key`, and that is the one to send.
    db::RovikSettings row;
    std::string key;
};

// Shared by the read path and by rovik_save_settings, which already holds the fresh row.
std::optional<OpenedSettings> open_settings(std::optional<db::RovikSettings> row) {
    if (!row) return std::nullopt;
    OpenedSettings out{std::move(*row), {}};
    core::Result<std::string> key = secure_store::sealed_text_codec().open(out.row.api_key);
    // On failure the key stays empty, so routing takes the no-key path and the settings view shows
    // no key, while the other settings stay usable.
    if (key) out.key = std::move(*key);
    return out;
}

std::optional<OpenedSettings> read_settings(const std::string& account) {
    core::Result<std::optional<db::RovikSettings>> row =
        db::with_connection([&](db::Connection& conn) { return db::load_rovik_settings(conn, account); });
    // Covers the failed read only; a successful read without a row goes on and becomes empty in
    // open_settings.
    if (!row) return std::nullopt;
    return open_settings(std::move(*row));
}

// Puts the presence of a key and its suffix in the view, not the key. Without settings it shows
// everything off, no key and no failures, so the caller gets the same fields either way.
core::Json settings_view(const std::optional<OpenedSettings>& settings) {
    core::Json view = core::Json::object();
    const std::string key = settings ? gateway::trim_white(settings->key) : std::string();
    view["enabled"] = settings ? settings->row.enabled : false;
    view["consent"] = settings ? settings->row.consent : false;
    view["has_key"] = !key.empty();
    view["key_suffix"] = secure_store::provider_key_suffix(key);
    core::Json modules = core::Json::object();
    if (settings) {
        // Stored text that does not parse leaves the empty object in place instead of failing the
        // view.
        if (core::Result<core::Json> parsed = core::parse_json(settings->row.modules)) modules = std::move(*parsed);
    }
    view["modules"] = std::move(modules);
    view["auth_failures"] = settings ? settings->row.auth_failures : 0;
    view["last_error"] =
        settings && settings->row.last_error ? core::Json(*settings->row.last_error) : core::Json(nullptr);
    return view;
}

// An absent score becomes null, which keeps it apart from a measured 0.
core::Json optional_number(std::optional<float> value) {
    return value ? db::detail::json_value(*value) : core::Json(nullptr);
}

}  // namespace

// Reads the plain fields first and takes the candidates as raw JSON, then reads each with its own
// reader. One bad candidate fails the whole input. The number of candidates is not limited here;
// route_prompt does that.
core::Result<RouteInput> RouteInput::from_json(const core::Json& json) {
    core::RecordReader reader(json, "RovikRouteInput");
    RouteInput out;
    core::Json candidates;
    reader.field("module", out.module)
        .field("prompt", out.prompt)
        .field("context_tokens", out.context_tokens)
        .field("current_model", out.current_model)
        .field("candidates", candidates)
        .field("manual_override", out.manual_override);
    core::Result<RouteInput> read = reader.finish(std::move(out));
    if (!read) return read;
    // Checked after finish(), so a problem found by the reader is reported before this one.
    if (!candidates.is_array())
        return core::fail("invalid type: expected a sequence (field `candidates` of RovikRouteInput)");
    for (const core::Json& item : candidates) {
        core::RecordReader candidate_reader(item, "RovikCandidate");
        RouteCandidate candidate;
        candidate_reader.field("id", candidate.id)
            .field("tier", candidate.tier)
            .field("description", candidate.description);
        core::Result<RouteCandidate> one = candidate_reader.finish(std::move(candidate));
        if (!one) return core::fail(std::move(one.error()));
        read->candidates.push_back(std::move(*one));
    }
    return read;
}

// Has no error result: each failure on the way is logged, ignored or turned into a reason, and the
// caller still gets a model. Takes the account as a parameter, so it needs no app handle.
core::Json route_prompt(const RouteInput& input, const std::string& account) {
    const Clock::time_point started = Clock::now();
    // Absent and negative counts both become 0, so the request, the verdict and the row all use
    // the same non-negative number.
    const std::int32_t context_tokens = std::max(input.context_tokens.value_or(0), 0);
    const std::optional<OpenedSettings> settings = read_settings(account);
    // Without a row this is true but has no effect, because the key below needs settings too.
    const bool module_on = !settings || db::routing_module_enabled(settings->row.modules, input.module);
    // Folds all the switches into one value: the key is non-empty only with routing enabled,
    // consent given, the module on and a key that opened. Everything after this tests just the
    // key.
    const std::string routing_key =
        settings && settings->row.enabled && settings->row.consent && module_on ? settings->key : std::string();
    // Keeps the first kMaxCandidates in the given order. The request and the verdict both use this
    // list, so the router is not offered a model that settle_route does not know.
    std::vector<RouteCandidate> kept(
        input.candidates.begin(),
        input.candidates.begin() + static_cast<std::ptrdiff_t>(std::min(input.candidates.size(), kMaxCandidates)));

    RoutingBreaker& breaker = routing_breaker();
    // The breaker works on wall-clock milliseconds, unlike `started`, which is a steady time point
    // used for the duration; the two must not be mixed.
    std::optional<std::string> fast_out = fast_out_reason(input.manual_override.value_or(false), !routing_key.empty(),
                                                          kept.size(), breaker.is_open(wall_clock_ms()));
    std::optional<RouterAnswer> answer;
    RouteFacts facts;
    // Points at the local list, which must stay alive and unchanged until settle_route has run.
    facts.candidates = &kept;
    facts.current_model = input.current_model;
    facts.context_tokens = context_tokens;
    if (fast_out) {
        facts.reason = *fast_out;
    } else {
        facts.router_asked = true;
        // Set before the call, so a failed exchange and an unreadable reply both leave this reason
        // without setting it themselves.
        facts.reason = "rovik-unavailable";
        const RoutingSettings router = RoutingSettings::from_environment();
        const core::Json request = build_router_request(input.prompt, input.current_model, context_tokens, kept);
        // Joins the exchange and the reading into one result, so a reply that arrives but names no
        // model is handled, and counted, like a router that did not answer.
        std::expected<RouterAnswer, RouterError> read = [&]() -> std::expected<RouterAnswer, RouterError> {
            auto reply = call_router_within(router.router_url, routing_key, request, budget_for(input.module),
                                            router.connect_timeout);
            if (!reply) return std::unexpected(std::move(reply.error()));
            return read_router_reply(*reply);
        }();
        if (read) {
            // One usable answer clears the count, which is what makes the breaker count failures
            // in a row: two failures, a success and two more failures leave it closed.
            breaker.reset();
            answer = std::move(*read);
        } else {
            // The message can quote the router's reply, so it goes through cut_secret with the key
            // before it is logged.
            const std::string failure = core::cut_secret(read.error().message, routing_key);
            core::log::warn(kLogTarget, "[rovik] routing failed, keeping the selected model: " + failure);
            // A rejection concerns one account's key and is counted on its row. The breaker is
            // shared by the process, so counting it there could stop routing for other accounts.
            if (read.error().key_rejected) {
                // Counts the rejection on the row and switches routing off at the third; a store
                // failure here is ignored.
                (void)db::with_connection(
                    [&](db::Connection& conn) { return db::record_rovik_rejection(conn, account); });
            } else {
                breaker.record_failure(wall_clock_ms());
            }
        }
    }
    // Null tells settle_route that there is no answer, whether the router failed or was not asked.
    // The pointer leads into `answer`, which must not be reset before the verdict.
    facts.answer = answer ? &*answer : nullptr;
    const RouteVerdict verdict = settle_route(facts);
    // Covers the settings read, both router attempts and the verdict, but not the storing of the
    // row below.
    const auto rovik_ms = std::chrono::duration_cast<milliseconds>(Clock::now() - started).count();

    db::NewRovikDecision row;
    row.license_key = account;
    row.module = input.module;
    row.baseline_model = input.current_model;
    // The router's own pick is stored beside the settled model, so the row shows when the two
    // differ.
    if (answer) row.rovik_choice = answer->choice;
    row.chosen_model = verdict.model;
    row.routed = verdict.routed;
    row.reason = verdict.reason;
    // Without an answer these columns keep the row's defaults.
    if (answer) {
        row.confidence = answer->confidence;
        row.task_complexity = answer->task_complexity;
        row.reasoning_required = answer->reasoning_required;
        row.tool_complexity = answer->tool_complexity;
        row.routing_tokens = answer->routing_tokens;
    }
    row.context_tokens = context_tokens;
    // Held to the 32-bit maximum before narrowing, so a huge duration cannot turn negative. The
    // reply below carries the full 64-bit value.
    row.rovik_ms = static_cast<std::int32_t>(std::min<std::int64_t>(rovik_ms, INT32_MAX));
    core::Result<std::string> recorded = db::with_connection(
        [&](db::Connection& conn) -> core::Result<std::string> { return db::record_rovik_decision(conn, row); });
    std::string decision_id;
    if (recorded) {
        decision_id = std::move(*recorded);
    } else {
        core::log::warn(kLogTarget, "[rovik] could not record decision: " + recorded.error());
        // The caller still gets an id in the usual form, but no stored row belongs to it, so an
        // outcome reported later under it has no decision to join.
        decision_id = core::uuid_v4();
    }

    core::Json out = core::Json::object();
    out["decision_id"] = decision_id;
    out["model"] = verdict.model;
    out["routed"] = verdict.routed;
    out["reason"] = verdict.reason;
    // Null means there was no router answer; 0 can also mean an answer that gave no confidence.
    out["confidence"] = answer ? db::detail::json_value(answer->confidence) : core::Json(nullptr);
    core::Json metrics = core::Json::object();
    metrics["task_complexity"] = optional_number(answer ? answer->task_complexity : std::nullopt);
    metrics["reasoning_required"] = optional_number(answer ? answer->reasoning_required : std::nullopt);
    metrics["tool_complexity"] = optional_number(answer ? answer->tool_complexity : std::nullopt);
    // Worked out from the local token count, so it is present even when the router was not asked,
    // unlike the three scores.
    metrics["context_size"] = db::detail::json_value(db::routing_context_size(context_tokens));
    metrics["rovik_ms"] = rovik_ms;
    out["metrics"] = std::move(metrics);
    return out;
}

core::Json rovik_route(const RouteInput& input, platform::AppHandle app) {
    return route_prompt(input, gateway::current_byok_account_key(app));
}

// Passes the optional values on as they are, so the store can tell a value not given from a 0.
// Only a failed store call is an error; the number it returns on success is not looked at.
core::Result<void> rovik_report_outcome(const std::string& decision_id, std::optional<std::int32_t> request_ms,
                                        std::optional<std::int32_t> prompt_tokens,
                                        std::optional<std::int32_t> completion_tokens,
                                        std::optional<bool> tokens_estimated, std::optional<float> baseline_cost,
                                        std::optional<float> actual_cost, std::optional<bool> success) {
    // Filled by position, so the order here must follow the fields of db::RovikOutcome; several
    // neighbours share a type and a swap would still compile.
    const db::RovikOutcome outcome{request_ms,  prompt_tokens, completion_tokens, tokens_estimated, baseline_cost,
                                   actual_cost, success};
    core::Result<std::int64_t> reported =
        db::with_connection([&](db::Connection& conn) { return db::report_rovik_outcome(conn, decision_id, outcome); });
    if (!reported) {
        const std::string& cause = reported.error();
        // Adds the prefix only when the store has not done so already, so the text does not carry
        // it twice. The other commands here do the same with their own prefixes.
        if (cause.starts_with("Record routing outcome failed: ")) return core::fail(cause);
        return core::fail("Record routing outcome failed: " + cause);
    }
    return {};
}

// A failed read cannot be told from an account without settings: both give the view with
// everything off.
core::Json rovik_get_settings(platform::AppHandle app) {
    return settings_view(read_settings(gateway::current_byok_account_key(app)));
}

// Values that are not given stay unset in `save`, and it is left to the store how to merge them.
// The key travels as given, together with the codec for sealed text.
core::Result<core::Json> rovik_save_settings(const std::optional<std::string>& api_key, std::optional<bool> enabled,
                                             std::optional<bool> consent, const std::optional<core::Json>& modules,
                                             platform::AppHandle app) {
    const std::string account = gateway::current_byok_account_key(app);
    db::RoutingSettingsSave save;
    save.api_key = api_key;
    save.enabled = enabled;
    save.consent = consent;
    // Stored as JSON text, which settings_view and the module check in route_prompt read back.
    if (modules) save.modules = modules->dump();
    core::Result<db::RovikSettings> saved = db::with_connection([&](db::Connection& conn) {
        return db::save_rovik_settings(conn, account, save, secure_store::sealed_text_codec());
    });
    if (!saved) {
        const std::string& cause = saved.error();
        if (cause.starts_with("Save routing settings failed: ")) return core::fail(cause);
        return core::fail("Save routing settings failed: " + cause);
    }
    // Reached only after a successful save. Lets the new settings be tried at once instead of
    // after the rest of the five minutes, and does so for the whole process.
    routing_breaker().reset();
    // Builds the view from the row the save returned, so no second read can fail or differ.
    return settings_view(open_settings(std::move(*saved)));
}

// Reads the settings again after clearing, since the store returns just a number. The breaker is
// left alone, because without a key route_prompt does not reach the router.
core::Result<core::Json> rovik_clear_key(platform::AppHandle app) {
    const std::string account = gateway::current_byok_account_key(app);
    core::Result<std::int64_t> cleared =
        db::with_connection([&](db::Connection& conn) { return db::clear_rovik_key(conn, account); });
    if (!cleared) {
        const std::string& cause = cleared.error();
        if (cause.starts_with("Remove routing key failed: ")) return core::fail(cause);
        return core::fail("Remove routing key failed: " + cause);
    }
    return settings_view(read_settings(account));
}

// Tests the given key, or the saved one when none or only white space is given. The enabled and
// consent switches and the breaker are not consulted, so a key can be tried before routing is
// switched on.
core::Json rovik_test_key(const std::optional<std::string>& api_key, platform::AppHandle app) {
    const std::string account = gateway::current_byok_account_key(app);
    std::string key = api_key ? gateway::trim_white(*api_key) : std::string();
    if (key.empty()) {
        if (std::optional<OpenedSettings> settings = read_settings(account)) key = settings->key;
    }
    core::Json result = core::Json::object();
    if (key.empty()) {
        result["ok"] = false;
        result["message"] = "No key saved yet.";
        // No request was sent, so the latency is 0 and the breaker is untouched.
        result["latency_ms"] = 0;
        return result;
    }
    const RoutingSettings settings = RoutingSettings::from_environment();
    const Clock::time_point started = Clock::now();
    // Calls call_router directly, so the result shows one plain attempt with no retry behind it.
    auto reply =
        call_router(settings.router_url, key, build_key_test_request(), kKeyTestTimeout, settings.connect_timeout);
    const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - started).count();
    // Only success changes state, closing the breaker and clearing the account's failures. A
    // failed test adds to neither count, so repeated tries cannot switch routing off.
    if (reply) {
        routing_breaker().reset();
        (void)db::with_connection([&](db::Connection& conn) { return db::reset_rovik_failures(conn, account); });
    }
    result["ok"] = reply.has_value();
    // The failure text is shown to the user and may quote the router's reply, so the key is cut
    // from it as in route_prompt.
    result["message"] = reply ? std::string("Key works.") : core::cut_secret(reply.error().message, key);
    result["latency_ms"] = elapsed;
    return result;
}

core::Result<core::Json> rovik_stats(std::optional<std::int64_t> days, platform::AppHandle app) {
    const std::string account = gateway::current_byok_account_key(app);
    core::Result<std::vector<db::RovikDecision>> rows =
        db::with_connection([&](db::Connection& conn) { return db::load_rovik_stats_decisions(conn, account, days); });
    if (!rows) {
        const std::string& cause = rows.error();
        if (cause.starts_with("Read routing stats failed: ")) return core::fail(cause);
        return core::fail("Read routing stats failed: " + cause);
    }
    // The same optional `days` goes to the query above and to rovik_stats_days here; pass both the
    // same value, or the figures would be computed for another period than the rows.
    return routing_stats(*rows, db::rovik_stats_days(days));
}

}  // namespace handlers::routing
