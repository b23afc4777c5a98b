// The whole command table as data: every command the web interface can invoke, with its position
// in registration order, its owner and its kind. The dispatcher's table (command_table.cpp) holds
// only the commands whose bodies exist; a test keeps it in step with this list.
#pragma once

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
std::span<const CommandInfo> command_list();

// The command with this exact name, or null.
const CommandInfo* find_command_info(std::string_view name);

}  // namespace app
