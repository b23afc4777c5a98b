// Call rooms: the live rooms of this process (a managed state under a reader-writer lock), the
// short history of rooms kept in "<data>/user/rooms/history.json" for the list of recent rooms,
// and the channel id under which the current user takes part in a call.
//
// Texts: "Room not found"; "Failed to get app data directory"; "Failed to read room history:
// <cause>", "Failed to parse room history: <cause>" (get_room_history); "Failed to create rooms
// directory: <cause>", "Failed to read room histories: <cause>", "Failed to write room histories:
// <cause>" (save_room_history); "Failed to read user config: <cause>", "Failed to parse user
// config: <cause>", "Username not found in config", "Email not found in config"
// (get_user_channel_info).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "core/json.h"
#include "core/result.h"
#include "platform/data_folder.h"
#include "platform/shell.h"

namespace handlers::chat {

struct RoomParticipant {
    std::string id{};
    std::string name{};
    std::string peer_id{};  // a new random UUID each time the participant is added
};

struct Room {
    std::string id{};  // "duzive-<uuid>"
    std::string host_id{};
    std::map<std::string, RoomParticipant> participants{};
    std::int64_t created_at = 0;   // Unix seconds
    std::int64_t last_active = 0;  // Unix seconds of the last join or leave
};
// {"id", "host_id", "participants": {<id>: {"id", "name", "peer_id"}}, "created_at", "last_active"}
void to_json(core::Json& out, const Room& room);

// The live rooms. Reading one room takes the shared lock; creating, joining and leaving take the
// exclusive lock for their whole change; nothing holds it across a wait.
struct RoomState {
    std::shared_mutex mutex;
    std::unordered_map<std::string, Room> rooms;
};

// One entry of the room history, and the `room` argument of save_room_history.
struct RoomHistory {
    std::string id{};
    std::string name{};
    std::int64_t created_at = 0;
    std::int64_t last_active = 0;
    std::int32_t participants = 0;
    std::optional<std::string> last_message{};

    static core::Result<RoomHistory> from_json(const core::Json& value);
};
// {"id", "name", "created_at", "last_active", "participants", "last_message"} (null when none).
void to_json(core::Json& out, const RoomHistory& entry);

// The history keeps at most this many rooms, newest last_active first.
inline constexpr std::size_t kRoomHistoryLimit = 50;

// "<data>/user/rooms/history.json".
std::filesystem::path room_history_file(const std::filesystem::path& data_dir);

// create_room (hostId, hostName), join_room (roomId, participantId, participantName),
// leave_room (roomId, participantId), get_room (roomId).
Room create_room(const std::string& host_id, const std::string& host_name, std::shared_ptr<RoomState> state);
core::Result<Room> join_room(const std::string& room_id, const std::string& participant_id,
                             const std::string& participant_name, std::shared_ptr<RoomState> state);
core::Result<void> leave_room(const std::string& room_id, const std::string& participant_id,
                              std::shared_ptr<RoomState> state);
core::Result<Room> get_room(const std::string& room_id, std::shared_ptr<RoomState> state);

// get_room_history: the stored entries; an empty list when there is no file.
core::Result<core::Json> get_room_history(const platform::DataFolder& data);
// save_room_history (room): replaces the entry with the same id (else appends), sorts by
// last_active newest first (stable), keeps 50, and writes the file atomically under its lock. A
// file that does not parse is kept as "history.json.bad" (or "history.json.bad.<n>", never over an
// older copy) and the list starts empty.
core::Result<void> save_room_history(const RoomHistory& room, const platform::DataFolder& data);

// get_user_channel_info (roomId?, isHost?): {"username", "channel_id", "is_host", "room_id"}.
core::Result<core::Json> get_user_channel_info(const std::optional<std::string>& room_id,
                                               const std::optional<bool>& is_host, const platform::DataFolder& data);

}  // namespace handlers::chat
