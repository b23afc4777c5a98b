// Strict readers and ordered writers of the session record and its envelope, from one field
// table each (core/json_record.h).
#include "secure_store/session_records.h"

#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_record.h"

namespace secure_store {

// Both records: every member required, the array form accepted, failures not named.
constexpr core::RecordForm kSessionForm{.array_form = true};

// The order here is the order of writing and also gives each value its place in the array form, so
// the second array value becomes the token. Keep it equal to the struct's order.
constexpr auto json_fields(core::RecordTag<SecureSessionData>) {
    using S = SecureSessionData;
    return core::json_table("SecureSessionData", kSessionForm, core::json_field("user", &S::user),
                            core::json_field("token", &S::token), core::json_field("authenticated_at", &S::authenticated_at),
                            core::json_field("auth_method", &S::auth_method), core::json_field("machine_id", &S::machine_id),
                            core::json_field("session_id", &S::session_id), core::json_field("created_at", &S::created_at),
                            core::json_field("expires_at", &S::expires_at));
}

// These names are what the session file holds. Since every member is required, renaming or adding
// one makes files already written fail to parse.
constexpr auto json_fields(core::RecordTag<EncryptedSession>) {
    using E = EncryptedSession;
    return core::json_table("EncryptedSession", kSessionForm, core::json_field("encrypted_data", &E::encrypted_data),
                            core::json_field("nonce", &E::nonce), core::json_field("machine_id", &E::machine_id),
                            core::json_field("session_id", &E::session_id), core::json_field("created_at", &E::created_at),
                            core::json_field("expires_at", &E::expires_at));
}

// Writers and readers use the same tables, so what to_json writes can be read back by the matching
// reader.
core::Json to_json(const SecureSessionData& session) { return core::write_record(session); }
core::Json to_json(const EncryptedSession& envelope) { return core::write_record(envelope); }

core::Result<SecureSessionData> read_secure_session_data(std::string_view text) {
    return core::parse_record<SecureSessionData>(text);
}

core::Result<EncryptedSession> read_encrypted_session(std::string_view text) {
    return core::parse_record<EncryptedSession>(text);
}

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto ns = time_point_cast<nanoseconds>(when);
    // floor, unlike a truncating cast, keeps the fraction from going negative before 1970: half a
    // second before the epoch becomes second -1 plus 500000000 ns, printed as 23:59:59.500.
    const auto secs = floor<seconds>(ns);
    const auto fraction = (ns - secs).count();
    const std::time_t whole = system_clock::to_time_t(time_point_cast<system_clock::duration>(secs));
    std::tm utc{};
    ::gmtime_r(&whole, &utc);
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1,
                                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    if (fraction == 0) return out + "+00:00";
    // The coarsest width that loses nothing is tried first: 120000000 ns gives ".120", 120500000
    // gives ".120500" and 1 gives ".000000001".
    if (fraction % 1000000 == 0) {
        out += fmt::format(".{:03}", fraction / 1000000);
    } else if (fraction % 1000 == 0) {
        out += fmt::format(".{:06}", fraction / 1000);
    } else {
        out += fmt::format(".{:09}", fraction);
    }
    return out + "+00:00";
}

// Whole seconds, the same unit as created_at and expires_at, with the part of a second dropped.
std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace secure_store
