// Call rooms through the dispatcher: the live room table, the room history file (order, limit,
// damaged files kept aside) and the channel id.
#include "handlers/chat/rooms.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/test_app.h"

namespace {

namespace fs = std::filesystem;

TEST(CallRooms, CreateJoinLeave) {
    testkit::TestApp app;
    core::Result<core::Json> room = app.invoke("create_room", {{"hostId", "h1"}, {"hostName", "Ann"}});
    ASSERT_TRUE(room) << room.error();
    const std::string id = (*room)["id"];
    EXPECT_TRUE(id.starts_with("duzive-"));
    EXPECT_EQ((*room)["host_id"], "h1");
    EXPECT_EQ((*room)["participants"]["h1"]["name"], "Ann");
    EXPECT_EQ((*room)["participants"]["h1"]["peer_id"].get<std::string>().size(), 36u);
    EXPECT_LE((*room)["last_active"].get<std::int64_t>() - (*room)["created_at"].get<std::int64_t>(), 1);

    EXPECT_EQ(app.invoke("join_room", {{"roomId", "nope"}, {"participantId", "p"}, {"participantName", "P"}}).error(),
              "Room not found");
    core::Result<core::Json> first =
        app.invoke("join_room", {{"roomId", id}, {"participantId", "p"}, {"participantName", "Bo"}});
    core::Result<core::Json> second =
        app.invoke("join_room", {{"roomId", id}, {"participantId", "p"}, {"participantName", "Bob"}});
    ASSERT_TRUE(first && second);
    EXPECT_EQ((*second)["participants"].size(), 2u);
    EXPECT_EQ((*second)["participants"]["p"]["name"], "Bob");
    EXPECT_NE((*second)["participants"]["p"]["peer_id"], (*first)["participants"]["p"]["peer_id"]);

    ASSERT_TRUE(app.invoke("leave_room", {{"roomId", id}, {"participantId", "h1"}}));
    EXPECT_EQ((*app.invoke("get_room", {{"roomId", id}}))["host_id"], "h1");
    ASSERT_TRUE(app.invoke("leave_room", {{"roomId", id}, {"participantId", "stranger"}}));
    ASSERT_TRUE(app.invoke("leave_room", {{"roomId", id}, {"participantId", "p"}}));
    EXPECT_EQ(app.invoke("get_room", {{"roomId", id}}).error(), "Room not found");
    EXPECT_EQ(app.invoke("leave_room", {{"roomId", id}, {"participantId", "p"}}).error(), "Room not found");
}

core::Json entry(const std::string& id, std::int64_t last_active) {
    return {{"id", id}, {"name", "n"}, {"created_at", 1}, {"last_active", last_active}, {"participants", 2}};
}

std::vector<std::string> history_ids(testkit::TestApp& app) {
    std::vector<std::string> out;
    const core::Result<core::Json> history = app.invoke("get_room_history");
    EXPECT_TRUE(history) << history.error();
    if (!history) return out;
    for (const core::Json& e : *history) out.push_back(e["id"]);
    return out;
}

TEST(RoomHistory, KeepsFiftyNewestFirst) {
    testkit::TestApp app;
    EXPECT_EQ(*app.invoke("get_room_history"), core::Json::array());
    EXPECT_FALSE(fs::exists(app.data_dir() / "user/rooms"));
    for (const auto& [id, active] : std::vector<std::pair<std::string, int>>{{"a", 5}, {"b", 9}, {"c", 7}}) {
        ASSERT_TRUE(app.invoke("save_room_history", {{"room", entry(id, active)}}));
    }
    EXPECT_EQ(history_ids(app), (std::vector<std::string>{"b", "c", "a"}));
    ASSERT_TRUE(app.invoke("save_room_history", {{"room", entry("a", 10)}}));
    EXPECT_EQ(history_ids(app), (std::vector<std::string>{"a", "b", "c"}));
    const core::Json stored = (*app.invoke("get_room_history"))[0];
    EXPECT_EQ(stored.dump(),
              R"({"id":"a","name":"n","created_at":1,"last_active":10,"participants":2,"last_message":null})");

    for (int i = 0; i < 48; ++i)
        ASSERT_TRUE(app.invoke("save_room_history", {{"room", entry("r" + std::to_string(i), 100 + i)}}));
    ASSERT_TRUE(app.invoke("save_room_history", {{"room", entry("last", 200)}}));
    const std::vector<std::string> ids = history_ids(app);
    EXPECT_EQ(ids.size(), 50u);
    EXPECT_EQ(ids.front(), "last");
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "c"), 0);  // the smallest last_active went

    core::Json no_count = entry("x", 1);
    no_count.erase("participants");
    EXPECT_NE(app.invoke("save_room_history", {{"room", no_count}}).error().find("participants"), std::string::npos);
}

TEST(RoomHistory, ADamagedHistoryIsKeptAsideNeverOverAnOlderCopy) {
    testkit::TestApp app;
    const fs::path file = app.data_dir() / "user/rooms/history.json";
    testkit::write_file(file, "[{\"id\":");
    EXPECT_TRUE(app.invoke("get_room_history").error().starts_with("Failed to parse room history: "));
    ASSERT_TRUE(app.invoke("save_room_history", {{"room", entry("a", 1)}}));
    EXPECT_EQ(testkit::read_file(file.string() + ".bad"), "[{\"id\":");
    EXPECT_EQ(history_ids(app), std::vector<std::string>{"a"});

    testkit::write_file(file, "not json either");
    ASSERT_TRUE(app.invoke("save_room_history", {{"room", entry("b", 2)}}));
    EXPECT_EQ(testkit::read_file(file.string() + ".bad"), "[{\"id\":");
    EXPECT_EQ(testkit::read_file(file.string() + ".bad.1"), "not json either");
    EXPECT_EQ(history_ids(app), std::vector<std::string>{"b"});
}

TEST(UserChannelInfo, HostAndPeerIds) {
    testkit::TestApp app;
    const fs::path config = app.data_dir() / "user_config.json";
    EXPECT_TRUE(app.invoke("get_user_channel_info").error().starts_with("Failed to read user config: "));
    testkit::write_file(config, R"({"email":"a@b.c"})");
    EXPECT_EQ(app.invoke("get_user_channel_info").error(), "Username not found in config");
    testkit::write_file(config, R"({"fullname":"Ann"})");
    EXPECT_EQ(app.invoke("get_user_channel_info").error(), "Email not found in config");
    testkit::write_file(config, R"({"fullname":"Ann","email":"a@b.c"})");

    core::Result<core::Json> host = app.invoke("get_user_channel_info", {{"roomId", "r1"}, {"isHost", true}});
    ASSERT_TRUE(host) << host.error();
    EXPECT_EQ(host->dump(), R"({"username":"Ann","channel_id":"host-r1","is_host":true,"room_id":"r1"})");

    const core::Json one = *app.invoke("get_user_channel_info", {{"roomId", "r1"}});
    const core::Json two = *app.invoke("get_user_channel_info");
    const std::string a = one["channel_id"], b = two["channel_id"];
    ASSERT_EQ(a.size(), std::string("peer-").size() + 16 + 1 + 36);
    EXPECT_EQ(a.substr(0, 22), b.substr(0, 22));  // the same 16 digits for the same e-mail
    EXPECT_NE(a, b);
    EXPECT_EQ(one["is_host"], false);
    EXPECT_EQ(two["room_id"], nullptr);
}

}  // namespace
