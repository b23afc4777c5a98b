// Call rooms (see rooms.h).
#include "handlers/chat/rooms.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/crypto.h"
#include "core/json_args.h"
#include "core/logging.h"
#include "core/uuid.h"
#include "core/whole_file.h"
#include "handlers/api/system_config.h"
#include "handlers/chat/chat_record.h"

namespace handlers::chat {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRoomNotFound = "Room not found";

// Wall clock time, so a changed system clock can make a later value smaller than an earlier one.
// The history is sorted by such times.
std::int64_t unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Each call makes a new peer_id, so the same person gets a different one every time they join.
RoomParticipant new_participant(const std::string& id, const std::string& name) {
    return RoomParticipant{.id = id, .name = name, .peer_id = core::uuid_v4()};
}

// Reads the whole list or nothing: one bad entry makes the entire history count as damaged, which
// is what sends save_room_history to keep_damaged_copy.
core::Result<std::vector<RoomHistory>> parse_history(std::string_view text) {
    core::Result<core::Json> value = core::parse_json_strict(text);
    if (!value) return core::fail(std::move(value.error()));
    return core::read_json_value<std::vector<RoomHistory>>(*value);
}

// Keeps a history that does not parse under the first free name "history.json.bad",
// "history.json.bad.1", ... so no damaged copy is ever written over.
core::Result<void> keep_damaged_copy(const fs::path& path) {
    // Has no upper bound; it ends at the first free name or the first copy error. With ".bad" and
    // ".bad.1" taken, n = 2 makes "history.json.bad.2".
    for (int n = 0;; ++n) {
        fs::path copy = path;
        copy += n == 0 ? std::string(".bad") : fmt::format(".bad.{}", n);
        std::error_code error;
        if (fs::exists(copy, error)) continue;
        // With copy_options::none an existing target is an error, so a file that appears between
        // the check and the copy is still not overwritten. The original stays where it is; the
        // caller replaces it afterwards.
        fs::copy_file(path, copy, fs::copy_options::none, error);
        if (error) return core::fail(fmt::format("Failed to keep damaged room history: {}", error.message()));
        core::print_line("⚠️ Room history did not parse; kept it as " + copy.string());
        return {};
    }
}

// Two digits a byte, zeros kept, so 8 bytes always give 16 characters. `bytes` is not checked and
// must not exceed the digest's size.
std::string hex_prefix(const core::Sha256Digest& digest, std::size_t bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}

}  // namespace

void to_json(core::Json& out, const Room& room) {
    // Created as an object up front so that a room without participants is written as {} and not
    // as null.
    core::Json participants = core::Json::object();
    for (const auto& [id, participant] : room.participants) {
        participants[id] =
            core::Json{{"id", participant.id}, {"name", participant.name}, {"peer_id", participant.peer_id}};
    }
    out = core::Json::object();
    out["id"] = room.id;
    out["host_id"] = room.host_id;
    out["participants"] = std::move(participants);
    out["created_at"] = room.created_at;
    out["last_active"] = room.last_active;
}

// The names and the count 6 have to stay in step with to_json below, which writes the same six
// members; a name that differs would make saved history unreadable.
core::Result<RoomHistory> RoomHistory::from_json(const core::Json& value) {
    core::RecordReader reader(value, "RoomHistory", 6);
    RoomHistory out;
    reader.field("id", out.id)
        .field("name", out.name)
        .field("created_at", out.created_at)
        .field("last_active", out.last_active)
        .field("participants", out.participants)
        .field("last_message", out.last_message);
    return reader.finish(std::move(out));
}

void to_json(core::Json& out, const RoomHistory& entry) {
    out = core::Json::object();
    out["id"] = entry.id;
    out["name"] = entry.name;
    out["created_at"] = entry.created_at;
    out["last_active"] = entry.last_active;
    out["participants"] = entry.participants;
    // Written as null when there is none, so the key is present in every entry.
    out["last_message"] = entry.last_message ? core::Json(*entry.last_message) : core::Json(nullptr);
}

// One file holds the history of all rooms, so saving any room rewrites the whole list under one
// lock.
fs::path room_history_file(const fs::path& data_dir) { return data_dir / "user" / "rooms" / "history.json"; }

// ---- Live rooms ----------------------------------------------------------------------------------

Room create_room(const std::string& host_id, const std::string& host_name, std::shared_ptr<RoomState> state) {
    Room room;
    room.id = "duzive-" + core::uuid_v4();
    room.host_id = host_id;
    // The host is a participant from the start. An empty room is therefore never stored, which
    // fits leave_room removing a room once it is empty.
    room.participants.emplace(host_id, new_participant(host_id, host_name));
    room.created_at = unix_seconds();
    room.last_active = unix_seconds();
    // The room is finished before the lock is taken, so the lock covers just the insertion and
    // others never see a half-built room. The caller gets a copy; later joins do not show in it.
    std::unique_lock lock(state->mutex);
    state->rooms.insert_or_assign(room.id, room);
    return room;
}

core::Result<Room> join_room(const std::string& room_id, const std::string& participant_id,
                             const std::string& participant_name, std::shared_ptr<RoomState> state) {
    std::unique_lock lock(state->mutex);
    const auto it = state->rooms.find(room_id);
    if (it == state->rooms.end()) return core::fail(std::string(kRoomNotFound));
    // Joining again under the same id replaces the entry: the name is updated, a new peer_id is
    // given, and the number of participants stays the same.
    it->second.participants.insert_or_assign(participant_id, new_participant(participant_id, participant_name));
    it->second.last_active = unix_seconds();
    // The copy is made while the lock is still held, as the return value is built before `lock` is
    // destroyed.
    return it->second;
}

core::Result<void> leave_room(const std::string& room_id, const std::string& participant_id,
                              std::shared_ptr<RoomState> state) {
    std::unique_lock lock(state->mutex);
    const auto it = state->rooms.find(room_id);
    if (it == state->rooms.end()) return core::fail(std::string(kRoomNotFound));
    // Erasing an id that is not in the room does nothing and is no error, but `last_active` is
    // still moved forward.
    it->second.participants.erase(participant_id);
    it->second.last_active = unix_seconds();
    // Must come last, as it invalidates `it`. When the host of a room of one leaves, the room is
    // gone and get_room answers "Room not found"; with others still inside, the room stays and
    // host_id keeps naming the one who left.
    if (it->second.participants.empty()) state->rooms.erase(it);
    return {};
}

core::Result<Room> get_room(const std::string& room_id, std::shared_ptr<RoomState> state) {
    // Shared, so several lookups can run at once; the three functions that change rooms take the
    // same mutex exclusively.
    std::shared_lock lock(state->mutex);
    const auto it = state->rooms.find(room_id);
    if (it == state->rooms.end()) return core::fail(std::string(kRoomNotFound));
    return it->second;
}

// ---- History -------------------------------------------------------------------------------------

core::Result<core::Json> get_room_history(const platform::DataFolder& data) {
    const fs::path path = room_history_file(data.path);
    std::error_code error;
    // No history yet is normal before the first save, so it answers [] and not an error.
    if (!fs::exists(path, error)) return core::Json::array();
    // No lock is needed: save_room_history replaces the file atomically, so a reader gets either
    // the old list or the new one.
    core::Result<std::string> text = core::read_whole_file(path);
    if (!text) return core::fail("Failed to read room history: " + text.error());
    core::Result<std::vector<RoomHistory>> entries = parse_history(*text);
    // Reading reports damage and leaves the file untouched; only a save sets it aside.
    if (!entries) return core::fail("Failed to parse room history: " + entries.error());
    core::Json out = core::Json::array();
    for (const RoomHistory& entry : *entries) out.push_back(entry);
    return out;
}

core::Result<void> save_room_history(const RoomHistory& room, const platform::DataFolder& data) {
    const fs::path path = room_history_file(data.path);
    std::error_code error;
    // Needed for the first save, when the folder is not there yet. A folder that already exists is
    // not an error.
    fs::create_directories(path.parent_path(), error);
    if (error) return core::fail("Failed to create rooms directory: " + error.message());

    // Two saves at once each read, change and write the whole list: the lock orders them.
    std::lock_guard lock(conversation_file_lock(path));
    std::vector<RoomHistory> entries;
    if (fs::exists(path, error)) {
        core::Result<std::string> text = core::read_whole_file(path);
        // A file that cannot be read stops the save. Going on with an empty list would replace a
        // history that may be perfectly good.
        if (!text) return core::fail("Failed to read room histories: " + text.error());
        core::Result<std::vector<RoomHistory>> stored = parse_history(*text);
        // When the text does not parse, `entries` stays empty and the list starts over with just
        // this room, but only once the damaged file has been copied. If that copy fails, nothing
        // is written.
        if (stored) {
            entries = std::move(*stored);
        } else if (core::Result<void> kept = keep_damaged_copy(path); !kept) {
            return core::fail(std::move(kept.error()));
        }
    }
    // At most one entry is kept for a room id: an entry with that id is replaced in full,
    // otherwise the room is added.
    const auto same =
        std::find_if(entries.begin(), entries.end(), [&](const RoomHistory& e) { return e.id == room.id; });
    if (same != entries.end()) {
        *same = room;
    } else {
        entries.push_back(room);
    }
    // Newest first, so that the cut below drops the rooms idle the longest. With last_active 50,
    // 70, 70 the two 70s come first and keep their order, then 50. In a full list, the room being
    // saved is itself cut if it is older than all the others.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const RoomHistory& a, const RoomHistory& b) { return a.last_active > b.last_active; });
    if (entries.size() > kRoomHistoryLimit) entries.resize(kRoomHistoryLimit);

    core::Json list = core::Json::array();
    for (const RoomHistory& entry : entries) list.push_back(entry);
    // Calls core::write_file_atomic directly because the lock for this path is already held here;
    // write_conversation_file would try to take it again. The -1 writes the list on one line
    // without indentation.
    const core::Result<void> written =
        core::write_file_atomic(path, list.dump(-1, ' ', false, core::Json::error_handler_t::replace));
    if (!written) return core::fail("Failed to write room histories: " + written.error());
    return {};
}

// ---- Channel -------------------------------------------------------------------------------------

core::Result<core::Json> get_user_channel_info(const std::optional<std::string>& room_id,
                                               const std::optional<bool>& is_host, const platform::DataFolder& data) {
    core::Result<std::string> text = core::read_whole_file(data.path / api::kUserConfigFile);
    if (!text) return core::fail("Failed to read user config: " + text.error());
    core::Result<core::Json> config = core::parse_json(*text);
    if (!config) return core::fail("Failed to parse user config: " + config.error());
    // Answers null if the config is not an object, the key is absent or its value is not a string,
    // so all three give the same "not found" error. An empty string does count as found. The
    // pointer looks into `config`, which must stay alive and unchanged while it is used.
    const auto member = [&](const char* key) -> const std::string* {
        if (!config->is_object()) return nullptr;
        const auto it = config->find(key);
        return it != config->end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    const std::string* fullname = member("fullname");
    if (fullname == nullptr) return core::fail("Username not found in config");
    const std::string* email = member("email");
    if (email == nullptr) return core::fail("Email not found in config");

    const bool host = is_host.value_or(false);
    // A host with room "r1" gets "host-r1", the same on each call, so it can be worked out from
    // the room id. Everyone else, including a host without a room id, gets "peer-", 16 hex digits
    // from the hash of the email, and a new UUID. The digits repeat for one email while the UUID
    // makes each call's id different.
    const std::string channel_id =
        room_id && host ? "host-" + *room_id
                        : fmt::format("peer-{}-{}", hex_prefix(core::sha256(*email), 8), core::uuid_v4());
    core::print_line(
        fmt::format("Generated channel ID: {} (room: {}, host: {})", channel_id, room_id.value_or("none"), host));
    core::Json out = core::Json::object();
    out["username"] = *fullname;
    out["channel_id"] = channel_id;
    out["is_host"] = host;
    out["room_id"] = room_id ? core::Json(*room_id) : core::Json(nullptr);
    return out;
}

}  // namespace handlers::chat
