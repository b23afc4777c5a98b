// Strict readers and ordered writers of the session record and its envelope.
#include "secure_store/session_records.h"

#include <array>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_args.h"

namespace secure_store {
namespace {

template <std::size_t N>
using Names = std::array<std::string_view, N>;

constexpr Names<8> kSessionFields = {"user",       "token",      "authenticated_at", "auth_method",
                                     "machine_id", "session_id", "created_at",       "expires_at"};
// The envelope's member order (a reader takes them by name; an array gives them in this order).
constexpr Names<6> kEnvelopeOrder = {"encrypted_data", "nonce",      "machine_id",
                                     "session_id",     "created_at", "expires_at"};

// The record as an object: an object as it is, an array of exactly the members' values by name.
template <std::size_t N>
core::Result<core::Json> as_object(std::string_view text, const Names<N>& order, std::string_view record) {
    core::Result<core::Json> json = core::parse_json_strict(text);
    if (!json) return core::fail(json.error());
    if (!json->is_array()) return json;
    if (json->size() != N) {
        return core::fail(fmt::format("invalid length {}, expected struct {} with {} elements", json->size(), record, N));
    }
    core::Json object = core::Json::object();
    for (std::size_t i = 0; i < N; ++i) object[std::string(order[i])] = (*json)[i];
    return object;
}

}  // namespace

core::Json to_json(const SecureSessionData& session) {
    core::Json out = core::Json::object();
    out["user"] = session.user;
    out["token"] = session.token;
    out["authenticated_at"] = session.authenticated_at;
    out["auth_method"] = session.auth_method;
    out["machine_id"] = session.machine_id;
    out["session_id"] = session.session_id;
    out["created_at"] = session.created_at;
    out["expires_at"] = session.expires_at;
    return out;
}

core::Json to_json(const EncryptedSession& envelope) {
    core::Json out = core::Json::object();
    out["encrypted_data"] = envelope.encrypted_data;
    out["nonce"] = envelope.nonce;
    out["machine_id"] = envelope.machine_id;
    out["session_id"] = envelope.session_id;
    out["created_at"] = envelope.created_at;
    out["expires_at"] = envelope.expires_at;
    return out;
}

core::Result<SecureSessionData> read_secure_session_data(std::string_view text) {
    core::Result<core::Json> json = as_object(text, kSessionFields, "SecureSessionData");
    if (!json) return core::fail(json.error());
    core::RecordReader reader(*json, "SecureSessionData");
    SecureSessionData out;
    reader.field("user", out.user)
        .field("token", out.token)
        .field("authenticated_at", out.authenticated_at)
        .field("auth_method", out.auth_method)
        .field("machine_id", out.machine_id)
        .field("session_id", out.session_id)
        .field("created_at", out.created_at)
        .field("expires_at", out.expires_at);
    return reader.finish(std::move(out));
}

core::Result<EncryptedSession> read_encrypted_session(std::string_view text) {
    core::Result<core::Json> json = as_object(text, kEnvelopeOrder, "EncryptedSession");
    if (!json) return core::fail(json.error());
    core::RecordReader reader(*json, "EncryptedSession");
    EncryptedSession out;
    reader.field("encrypted_data", out.encrypted_data)
        .field("nonce", out.nonce)
        .field("machine_id", out.machine_id)
        .field("session_id", out.session_id)
        .field("created_at", out.created_at)
        .field("expires_at", out.expires_at);
    return reader.finish(std::move(out));
}

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto ns = time_point_cast<nanoseconds>(when);
    const auto secs = floor<seconds>(ns);
    const auto fraction = (ns - secs).count();
    const std::time_t whole = system_clock::to_time_t(time_point_cast<system_clock::duration>(secs));
    std::tm utc{};
    ::gmtime_r(&whole, &utc);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1,
                                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    if (fraction == 0) return out + "+00:00";
    if (fraction % 1000000 == 0) {
        out += fmt::format(".{:03}", fraction / 1000000);
    } else if (fraction % 1000 == 0) {
        out += fmt::format(".{:06}", fraction / 1000);
    } else {
        out += fmt::format(".{:09}", fraction);
    }
    return out + "+00:00";
}

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace secure_store
