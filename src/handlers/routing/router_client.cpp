// The evaluation request, its one exchange on net::send, and the reply reader.
#include "handlers/routing/router_client.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "net/http_client.h"

namespace handlers::routing {
namespace {

// Turns a prompt and its candidates into one JSON request, posts it and reduces the outcome to a
// typed answer or a RouterError with a short text. Control passes from build_router_request
// through call_router_within, which runs call_router at most twice, to read_router_reply. The
// question names written into the request are the names looked up in the reply, so the two sides
// must change together. No state is kept between calls.
constexpr std::size_t kPromptLimit = 8000;
constexpr std::size_t kPromptHead = 6000;
constexpr std::size_t kPromptTail = 2000;
constexpr std::size_t kDetailLimit = 200;

// The order matters: the labels go out as the criteria list in this order, and read_score divides
// by 9, which fits ten labels numbered from 0.
constexpr const char* kScaleLabels[] = {"None", "Very low",  "Low",    "Some",   "Moderate", "Moderate to high",
                                        "High", "Very high", "Severe", "Extreme"};

constexpr std::string_view kTaskComplexity =
    "How complex is the task overall, including ambiguity, scope, and blast radius?";
constexpr std::string_view kReasoningRequired =
    "How much reasoning is required to complete the request correctly in one pass?";
// Sent under the name tool_complexity, but the wording asks about the output, so the score that
// comes back measures the shape of the answer and not the use of tools.
constexpr std::string_view kToolComplexity =
    "How complex is the output format, from a plain answer to a long structured document?";

// UTF-8 continuation bytes have the form 10xxxxxx. "é" is C3 A9: C3 starts a character, A9 masks
// to 80 and does not.
bool is_continuation(unsigned char byte) { return (byte & 0xC0U) == 0x80U; }

// Byte offsets of each character start (scalar value) of a UTF-8 text, plus its end.
std::vector<std::size_t> character_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_continuation(static_cast<unsigned char>(text[i]))) starts.push_back(i);
    }
    // The closing end offset makes the character count size() - 1, and an empty text gives {0}, a
    // count of 0.
    starts.push_back(text.size());
    return starts;
}

// Cuts at character starts, so no multi-byte character is split; half a character would be invalid
// UTF-8, which the JSON dump of the request refuses by default.
std::string cut_prompt(std::string_view prompt) {
    const std::vector<std::size_t> starts = character_starts(prompt);
    const std::size_t count = starts.size() - 1;
    if (count <= kPromptLimit) return std::string(prompt);
    // Head and tail together equal the limit, so they cannot overlap. With 8,001 characters the
    // head is 0 to 5,999, the tail starts at 6,001, and just one character gives way to the three
    // of the separator.
    std::string out(prompt.substr(0, starts[kPromptHead]));
    out += "\n\u2026\n";
    out += prompt.substr(starts[count - kPromptTail]);
    return out;
}

// Stops at the start of character number limit + 1, so a text of exactly `limit` characters comes
// back whole and a long body is not scanned to its end.
std::string first_characters(std::string_view text, std::size_t limit) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
        if (seen == limit) return std::string(text.substr(0, i));
        ++seen;
    }
    return std::string(text);
}

// The middle wording is the default, so a tier other than "fast" or "strong", an empty one
// included, is described as ordinary work. Without a description the id stands in as the model
// text.
core::Json rubric(const RouteCandidate& candidate) {
    const char* what = "Ordinary work with a clear, bounded shape.";
    const char* signal = "A specified task with a known structure and moderate length";
    const char* not_for = "Open-ended analysis or unusually large output.";
    if (candidate.tier == "fast") {
        what = "Trivial, mechanical, or purely factual work.";
        signal = "Rewrite, summarise, reformat, or answer a single clear question";
        not_for = "Design judgement or multi-step reasoning.";
    } else if (candidate.tier == "strong") {
        what = "Hard reasoning, ambiguity, or long structured output.";
        signal = "Unclear requirements, multi-part documents, careful analysis, or subtle correctness";
        not_for = "Routine work with an obvious answer.";
    }
    core::Json entry = core::Json::object();
    entry["what"] = what;
    entry["signals"] = core::Json::array({signal});
    entry["not_for"] = not_for;
    entry["model"] = candidate.description ? *candidate.description : candidate.id;
    return entry;
}

// The detail of a failed reply: the JSON text of error.message (or of error), else the body's
// first 200 characters.
std::string failure_detail(const std::string& body) {
    core::Result<core::Json> parsed = core::parse_json(body);
    if (parsed && parsed->is_object() && parsed->contains("error")) {
        const core::Json& error = (*parsed)["error"];
        // dump() keeps the JSON form, so a string message arrives with its quotes:
        // {"error":{"message":"bad"}} gives "bad" in quotes. The 200-character limit applies to
        // the fallback below only.
        if (error.is_object() && error.contains("message")) return error["message"].dump();
        return error.dump();
    }
    return first_characters(body, kDetailLimit);
}

// A missing or non-numeric score stays empty and is not turned into 0, which is a real score. The
// contains() checks must come first, because operator[] on a const object needs the key to exist.
std::optional<float> read_score(const core::Json& answers, const char* key) {
    if (!answers.contains(key)) return std::nullopt;
    const core::Json& question = answers[key];
    if (!question.is_object() || !question.contains("score") || !question["score"].is_number()) return std::nullopt;
    // 0 to 9 maps onto 0 to 1: 4.5 gives 0.5, while 12 gives 1.33 and is held to 1, and -1 is held
    // to 0.
    const double score = question["score"].get<double>() / 9.0;
    return static_cast<float>(std::clamp(score, 0.0, 1.0));
}

// Absent counts, fractions and text all count as 0, so odd usage data cannot fail an otherwise
// good reply.
std::int64_t read_token_count(const core::Json& usage, const char* key) {
    if (!usage.is_object() || !usage.contains(key)) return 0;
    const core::Json& value = usage[key];
    // The parser stores non-negative integers as unsigned, and is_number_integer() is true for
    // those too. The second test leaves the signed ones to this branch, so that large unsigned
    // values reach the range check below.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const std::uint64_t wide = value.get<std::uint64_t>();
        return wide <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(wide)
                   : 0;
    }
    return 0;
}

}  // namespace

core::Json score_question(std::string_view instructions) {
    core::Json question = core::Json::object();
    question["type"] = "score";
    question["instructions"] = std::string(instructions);
    core::Json criteria = core::Json::array();
    for (const char* label : kScaleLabels) criteria.push_back(label);
    question["criteria"] = std::move(criteria);
    return question;
}

// The names under "questions" are the keys read_router_reply expects under "answers"; "model" is
// the one it cannot do without.
core::Json build_router_request(std::string_view prompt, std::string_view current_model, std::int32_t context_tokens,
                                const std::vector<RouteCandidate>& candidates) {
    core::Json request = core::Json::object();
    request["model"] = "rovik-latest";
    core::Json state = core::Json::object();
    state["request"] = cut_prompt(prompt);
    core::Json session = core::Json::object();
    session["current_model"] = std::string(current_model);
    session["context_tokens"] = context_tokens;
    state["session"] = std::move(session);
    core::Json ids = core::Json::array();
    // A repeated id is listed here as often as it was given, while the choice criteria below hold
    // it once.
    for (const RouteCandidate& candidate : candidates) ids.push_back(candidate.id);
    core::Json environment = core::Json::object();
    environment["available_models"] = std::move(ids);
    state["environment"] = std::move(environment);
    request["state"] = std::move(state);

    core::Json questions = core::Json::object();
    questions["task_complexity"] = score_question(kTaskComplexity);
    questions["reasoning_required"] = score_question(kReasoningRequired);
    questions["tool_complexity"] = score_question(kToolComplexity);
    core::Json choice = core::Json::object();
    choice["type"] = "choice";
    choice["instructions"] = core::Json::array(
        {"Pick the cheapest exact model that can fully complete this request in one pass, without retrying on a "
         "stronger model.",
         "Treat different model versions as separate choices. Judge required reasoning, not requested reply length."});
    // An id given twice keeps its first place and its last content (an ordered object's assignment).
    core::Json criteria = core::Json::object();
    for (const RouteCandidate& candidate : candidates) criteria[candidate.id] = rubric(candidate);
    choice["criteria"] = std::move(criteria);
    questions["model"] = std::move(choice);
    request["questions"] = std::move(questions);
    return request;
}

// Carries no choice question, so its reply is not meant for read_router_reply; the key test looks
// only at whether call_router succeeded.
core::Json build_key_test_request() {
    core::Json request = core::Json::object();
    request["model"] = "rovik-latest";
    request["state"] = core::Json::object();
    request["state"]["request"] = "Rename a variable.";
    request["questions"] = core::Json::object();
    request["questions"]["task_complexity"] = score_question(kTaskComplexity);
    return request;
}

// Accepts any parseable JSON on success; the shape is checked later by read_router_reply. Makes a
// single attempt and leaves repeating to call_router_within.
std::expected<core::Json, RouterError> call_router(std::string_view router_url, std::string_view key,
                                                   const core::Json& request, std::chrono::milliseconds timeout,
                                                   std::chrono::milliseconds connect_timeout) {
    net::Request http;
    http.method = net::Method::post;
    http.url = std::string(router_url) + "/v1/quorval";
    http.headers = {{"Authorization", "Bearer " + std::string(key)},
                    {"Content-Type", "application/json"},
                    {"Accept", "application/json"}};
    http.body = request.dump();
    http.timeouts.total = timeout;
    // Connecting may not outlast the whole exchange: with 600 ms left and a connect limit of 1,000
    // ms, connecting gets 600 ms.
    http.timeouts.connect = std::min(connect_timeout, timeout);
    net::HttpResult<net::Response> reply = net::send(http);
    if (!reply) {
        if (reply.error().kind == net::FailureKind::invalid_request) {
            return std::unexpected(RouterError{"HTTP client failed: " + reply.error().cause});
        }
        // A body that broke off counts as an empty one.
        if (reply.error().kind != net::FailureKind::body || reply.error().timed_out) {
            return std::unexpected(
                RouterError{"Could not reach the router: " + reply.error().cause, false, reply.error().timed_out});
        }
        // Keeps the status that did arrive, so a 401 with a broken body still reports a rejected
        // key, and a 200 with one goes on to the parser with an empty text.
        reply = net::Response{net::ResponseHead{reply.error().status, {}, {}, {}, {}}, {}};
    }
    const int status = reply->status();
    if (reply->success()) {
        core::Result<core::Json> parsed = core::parse_json(reply->body);
        if (!parsed) return std::unexpected(RouterError{"Unreadable router reply: " + parsed.error()});
        return std::move(*parsed);
    }
    // The flag, not the text, steers the callers: it stops the second attempt and sends
    // route_prompt to the account's rejection count.
    if (status == 401 || status == 403) return std::unexpected(RouterError{"The router rejected this key.", true});
    if (status == 429) return std::unexpected(RouterError{"The router is rate limiting this key."});
    return std::unexpected(RouterError{"Router error " + std::to_string(status) + ": " + failure_detail(reply->body)});
}

// After a first attempt that used its full time, "chat" has about 600 ms left for the second,
// while other modules have about 1,500 ms, a full attempt. The match is exact, so "Chat" gets the
// longer budget.
RouterBudget budget_for(std::string_view module) {
    using std::chrono::milliseconds;
    if (module == "chat") return {milliseconds{1200}, milliseconds{1800}};
    return {milliseconds{1500}, milliseconds{3000}};
}

std::expected<core::Json, RouterError> call_router_within(std::string_view router_url, std::string_view key,
                                                          const core::Json& request, RouterBudget budget,
                                                          std::chrono::milliseconds connect_timeout) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    // The steady clock keeps the deadline unaffected by changes to the system time.
    const Clock::time_point deadline = Clock::now() + budget.overall;
    // Kept beside the attempt's result because a timed-out attempt alone does not say whether the
    // overall deadline or just the per-attempt limit ran out.
    bool out_of_time = false;
    auto attempt = [&]() -> std::expected<core::Json, RouterError> {
        // Rounds down to whole milliseconds, so less than 1 ms left counts as nothing left.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left <= milliseconds{0}) {
            out_of_time = true;
            return std::unexpected(RouterError{});
        }
        // True when the remaining time is what limits this attempt. For "chat" the first has 1,800
        // ms left against 1,200 and is not bound, so its time-out still allows a retry; the
        // second, with 600 left, is bound.
        const bool deadline_bound = left <= budget.per_attempt;
        auto reply = call_router(router_url, key, request, std::min(left, budget.per_attempt), connect_timeout);
        // A good reply is kept even if it arrives right at the deadline; only a failure is turned
        // into the overall time-out.
        if (!reply && deadline_bound && (reply.error().timed_out || Clock::now() >= deadline)) out_of_time = true;
        return reply;
    };
    const RouterError timed_out{"The router did not answer in time."};
    auto first = attempt();
    if (out_of_time) return std::unexpected(timed_out);
    // A rejected key is returned at once, since the same key would be sent again.
    if (first || first.error().key_rejected) return first;
    auto second = attempt();
    if (out_of_time) return std::unexpected(timed_out);
    if (second || second.error().message == first.error().message) return second;
    // The second flag counts: an unreachable router followed by a 401 is reported as a rejected
    // key.
    return std::unexpected(
        RouterError{first.error().message + " (retry: " + second.error().message + ")", second.error().key_rejected});
}

// Only the choice is required; the confidence, scores and usage may be missing. The choice is not
// compared with the candidates here.
std::expected<RouterAnswer, RouterError> read_router_reply(const core::Json& reply) {
    if (!reply.is_object() || !reply.contains("answers") || !reply["answers"].is_object()) {
        return std::unexpected(RouterError{"Router reply had no answers."});
    }
    const core::Json& answers = reply["answers"];
    if (!answers.contains("model") || !answers["model"].is_object() || !answers["model"].contains("choice") ||
        !answers["model"]["choice"].is_string()) {
        return std::unexpected(RouterError{"Router reply named no model."});
    }
    const core::Json& model = answers["model"];
    RouterAnswer answer;
    answer.choice = model["choice"].get<std::string>();
    if (model.contains("confidence") && model["confidence"].is_number()) {
        answer.confidence = static_cast<float>(model["confidence"].get<double>());
    }
    answer.task_complexity = read_score(answers, "task_complexity");
    answer.reasoning_required = read_score(answers, "reasoning_required");
    answer.tool_complexity = read_score(answers, "tool_complexity");
    // A null stands in for missing usage, and read_token_count turns it into 0 for both counts.
    const core::Json usage = reply.contains("usage") ? reply["usage"] : core::Json(nullptr);
    // The sum wraps to 32 bits, done in unsigned arithmetic.
    const auto sum = static_cast<std::uint32_t>(read_token_count(usage, "input_tokens")) +
                     static_cast<std::uint32_t>(read_token_count(usage, "output_tokens"));
    // Counts of 900 and 100 give 1,000; 2,147,483,640 and 10 pass the signed maximum and give
    // -2,147,483,646.
    answer.routing_tokens = static_cast<std::int32_t>(sum);
    return answer;
}

}  // namespace handlers::routing
