// The cloud share's records and their field tables, and the rules of the share link and lifetime.
#include "handlers/cloud_share/cloud_share_protocol.h"

#include <algorithm>

#include "core/json_record.h"
#include "core/settings.h"

namespace handlers::cloud_share {

constexpr auto json_fields(core::RecordTag<RegisterRequest>) {
    return core::json_table("RegisterReq", core::json_field("endpoint_id", &RegisterRequest::endpoint_id),
                            core::json_field("owner", &RegisterRequest::owner),
                            core::json_field("ttl_ms", &RegisterRequest::ttl_ms),
                            core::json_field("max_tickets", &RegisterRequest::max_tickets));
}

constexpr auto json_fields(core::RecordTag<RegisterReply>) {
    return core::json_table("RegisterResp", core::json_field("token", &RegisterReply::token),
                            core::json_field("admin_secret", &RegisterReply::admin_secret),
                            core::json_field("exp", &RegisterReply::exp),
                            core::json_field("max_tickets", &RegisterReply::max_tickets),
                            core::json_field("share_url", &RegisterReply::share_url));
}

constexpr auto json_fields(core::RecordTag<TicketEntry>) {
    return core::json_table("TicketEntry", core::RecordForm{.array_form = true},
                            core::json_field("seq", &TicketEntry::seq), core::json_field("ticket", &TicketEntry::ticket),
                            core::json_field("name", &TicketEntry::name), core::json_field("ts", &TicketEntry::ts));
}

constexpr auto json_fields(core::RecordTag<PollReply>) {
    return core::json_table("PollResp", core::json_field("tickets", &PollReply::tickets),
                            core::json_field("next_seq", &PollReply::next_seq));
}

CloudShareSettings CloudShareSettings::from_environment() {
    namespace settings = core::settings;
    using std::chrono::milliseconds;
    CloudShareSettings out;
    out.origin = settings::text(kOriginVariable, out.origin);
    out.retry_pause = settings::duration(kRetryPauseVariable, out.retry_pause, milliseconds(1), milliseconds(600'000));
    out.bad_reply_pause =
        settings::duration(kBadReplyPauseVariable, out.bad_reply_pause, milliseconds(1), milliseconds(600'000));
    return out;
}

std::string register_body(const RegisterRequest& request) { return core::write_record(request).dump(); }

core::Result<RegisterReply> parse_register_reply(std::string_view text) {
    return core::parse_record<RegisterReply>(text);
}

core::Result<PollReply> parse_poll_reply(std::string_view text) { return core::parse_record<PollReply>(text); }

std::uint64_t ttl_ms_for(std::optional<std::uint64_t> ttl_seconds) {
    if (!ttl_seconds) return 600'000;
    return std::clamp<std::uint64_t>(*ttl_seconds, 60, 3600) * 1000;
}

std::string with_accept_filter(std::string share_url, const std::optional<std::string>& accept_kinds) {
    if (!accept_kinds || accept_kinds->empty() || *accept_kinds == "all") return share_url;
    share_url += share_url.find('?') == std::string::npos ? '?' : '&';
    share_url += "accept=" + *accept_kinds;
    return share_url;
}

net::Timeouts whole_exchange_within(std::chrono::milliseconds total) {
    net::Timeouts out;
    out.total = total;
    return out;
}

std::string status_words(int status, std::string_view reason) {
    std::string out = std::to_string(status);
    if (!reason.empty()) out += " " + std::string(reason);
    return out;
}

}  // namespace handlers::cloud_share
