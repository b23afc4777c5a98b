// The command list (all 547 commands as data) and the product's table, which must follow it.
#include "main/command_list.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "kit/test_app.h"
#include "main/commands/owner_tables.h"
#include "main/dispatcher.h"

namespace {

using app::CommandKind;
using app::Owner;

// Positions count from 1 without gaps, so the entry at index i must carry position i + 1. The set
// catches a name listed twice, because a second insert of the same name reports false.
TEST(CommandList, HoldsEveryCommandOnceInPositionOrder) {
    const auto list = app::command_list();
    ASSERT_EQ(list.size(), app::kCommandCount);
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].position, i + 1);
        EXPECT_TRUE(names.insert(list[i].name).second) << list[i].name;
        for (const char c : list[i].name) {
            // Only lowercase letters, digits and underscores pass. The one exception is let
            // through by its full name, since its final capital B would fail the rule.
            const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
            EXPECT_TRUE(allowed || list[i].name == "start_llama3_2_1B") << list[i].name;
        }
    }
    // Lookup is by exact spelling. The list holds "componennts" at position 18, so the usual
    // spelling "components" finds nothing, and neither does "Export". Correcting a listed name
    // would therefore change which calls are accepted.
    EXPECT_EQ(app::find_command_info("componennts")->position, 18);
    EXPECT_EQ(app::find_command_info("list_assests_with_pagination")->position, 17);
    EXPECT_EQ(app::find_command_info("cad_local_cancel")->position, 547);
    EXPECT_EQ(app::find_command_info("components"), nullptr);
    EXPECT_EQ(app::find_command_info("Export"), nullptr);
}

TEST(CommandList, GivesEachOwnerItsCommandsAndKinds) {
    struct Count {
        int total = 0;
        int sync = 0;
    };
    // Each pair is the total, then how many of those are synchronous: Account has 54 commands, 6
    // of them synchronous. The totals add up to 547 and the synchronous counts to 176, so moving a
    // command between owners means editing two rows here.
    const std::map<Owner, Count> expected = {
        {Owner::Account, {54, 6}},      {Owner::AppShell, {47, 5}},     {Owner::Projects, {105, 68}},
        {Owner::Gateway, {50, 16}},     {Owner::Chat, {40, 2}},         {Owner::Memory, {37, 1}},
        {Owner::LocalModels, {63, 35}}, {Owner::Exams, {33, 9}},        {Owner::AnswerSheets, {38, 0}},
        {Owner::Speech, {24, 17}},      {Owner::Sharing, {17, 0}},      {Owner::Cad, {23, 10}},
        {Owner::Mcp, {8, 5}},           {Owner::Updater, {8, 2}},
    };
    std::map<Owner, Count> counted;
    int sync = 0;
    for (const app::CommandInfo& info : app::command_list()) {
        Count& count = counted[info.owner];
        ++count.total;
        if (info.kind == CommandKind::Sync) {
            ++count.sync;
            ++sync;
        }
    }
    EXPECT_EQ(sync, 176);
    // This has to come before the loop below, where indexing with a missing owner would quietly
    // add a zero entry. It also catches an owner that the expected map does not know.
    ASSERT_EQ(counted.size(), expected.size());
    for (const auto& [owner, count] : expected) {
        SCOPED_TRACE(std::string(app::owner_name(owner)));
        EXPECT_EQ(counted[owner].total, count.total);
        EXPECT_EQ(counted[owner].sync, count.sync);
    }
    EXPECT_EQ(app::find_command_info("update_app")->kind, CommandKind::Sync);
    EXPECT_EQ(app::find_command_info("get_project_by_id")->kind, CommandKind::Async);
}

// The product table may hold fewer commands than the list, but an entry must match the list's kind
// and owner. Strictly rising positions also rule out registering a command twice.
TEST(CommandTable, RegistersOnlyListedCommandsInListOrderWithTheirKindAndOwner) {
    const std::vector<app::CommandEntry> entries = app::product_commands();
    EXPECT_FALSE(entries.empty());
    int last_position = 0;
    for (const app::CommandEntry& entry : entries) {
        SCOPED_TRACE(std::string(entry.name));
        const app::CommandInfo* info = app::find_command_info(entry.name);
        ASSERT_NE(info, nullptr) << "not a command of the list";
        EXPECT_GT(info->position, last_position) << "registered out of order";
        EXPECT_EQ(entry.kind, info->kind);
        EXPECT_EQ(entry.owner, info->owner);
        for (const std::string_view key : entry.keys) EXPECT_FALSE(key.empty());
        last_position = info->position;
    }
}

TEST(CommandTable, EachOwnerTableHoldsItsOwnersCommandsInListOrderAndAllOfThemAreRegistered) {
    struct Table {
        const char* file;
        // A function pointer, so a table is built inside the loop, under the trace that names its
        // file.
        std::vector<app::CommandEntry> (*entries)();
        Owner owner;
    };
    // Projects is split over three tables, so its order is checked within each one and not across
    // them. Mcp has no row, so registering an Mcp command makes the final comparison fail until
    // its table is added here.
    const Table tables[] = {
        {"account", app::account_commands, Owner::Account},
        {"answer_sheets", app::answer_sheets_commands, Owner::AnswerSheets},
        {"app_shell", app::app_shell_commands, Owner::AppShell},
        {"cad", app::cad_commands, Owner::Cad},
        {"chat", app::chat_commands, Owner::Chat},
        {"exams", app::exams_commands, Owner::Exams},
        {"gateway", app::gateway_commands, Owner::Gateway},
        {"local_models", app::local_models_commands, Owner::LocalModels},
        {"memory", app::memory_commands, Owner::Memory},
        {"projects_content", app::projects_content_commands, Owner::Projects},
        {"projects_exchange", app::projects_exchange_commands, Owner::Projects},
        {"projects_files", app::projects_files_commands, Owner::Projects},
        {"updater", app::updater_commands, Owner::Updater},
        {"speech", app::speech_commands, Owner::Speech},
        {"sharing", app::sharing_commands, Owner::Sharing},
    };
    // A multiset keeps duplicates, so a command bound in two tables shows up as a difference. The
    // views are compared after the entry vectors are gone, so the names must live in storage that
    // outlasts them, as string literals do.
    std::multiset<std::string_view> bound;
    for (const Table& table : tables) {
        SCOPED_TRACE(table.file);
        const std::vector<app::CommandEntry> entries = table.entries();
        EXPECT_FALSE(entries.empty());
        int last_position = 0;
        for (const app::CommandEntry& entry : entries) {
            SCOPED_TRACE(std::string(entry.name));
            EXPECT_EQ(entry.owner, table.owner);
            const app::CommandInfo* info = app::find_command_info(entry.name);
            ASSERT_NE(info, nullptr);
            EXPECT_GT(info->position, last_position) << "out of order within its file";
            last_position = info->position;
            bound.insert(entry.name);
        }
    }
    std::multiset<std::string_view> registered;
    for (const app::CommandEntry& entry : app::product_commands()) registered.insert(entry.name);
    // Equality works in both directions: a table left out of the product and a product command
    // that no table here holds both fail.
    EXPECT_EQ(registered, bound);
}

TEST(CommandTable, AnswersRegisteredCommandsAndRejectsTheOthersAsNotFound) {
    testkit::TestApp app;
    const core::Result<core::Json> dir = app.invoke("get_app_data_dir");
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, app.data_dir().string());

    // Listed commands whose owners are not built yet, and names that are not commands at all.
    for (const char* name : {"cad_write_export", "Export", "components", "get_app_data_dir "}) {
        // The rejection repeats the requested name byte for byte, so the name with a trailing
        // blank gives two blanks before "not found".
        EXPECT_EQ(app.invoke(name).error(), std::string("command ") + name + " not found");
    }
}

}  // namespace
