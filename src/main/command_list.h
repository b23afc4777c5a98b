// The whole command table as data: every command the web interface can invoke, with its position
// in registration order, its owner and its kind, taken from command_list.inc. It is constexpr so
// the product's table (command_table.cpp) can take each command's owner and kind from here while
// compiling, and refuse a name that is not listed. The table holds only the commands whose bodies
// exist; a test keeps its order in step with this list.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "main/dispatcher.h"

namespace app {

struct CommandInfo {
    uint16_t position;  // 1 to 547
    std::string_view name;
    Owner owner;
    CommandKind kind;
};

inline constexpr std::size_t kCommandCount = 547;

// All commands, by position.
inline constexpr std::array<CommandInfo, kCommandCount> kCommandList = {{
#define DZ_COMMAND(position, name, owner, kind) {position, name, Owner::owner, CommandKind::kind},
#include "main/command_list.inc"
#undef DZ_COMMAND
}};
static_assert(kCommandList.back().position == kCommandCount, "command_list.inc lists every command once");

inline std::span<const CommandInfo> command_list() { return kCommandList; }

// The command with this exact name, or null. Usable while compiling.
constexpr const CommandInfo* find_command_info(std::string_view name) {
    for (const CommandInfo& info : kCommandList) {
        if (info.name == name) return &info;
    }
    return nullptr;
}

}  // namespace app
