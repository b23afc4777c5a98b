// The command list of command_list.h, from command_list.inc.
#include "main/command_list.h"

#include <array>

namespace app {
namespace {

constexpr std::array<CommandInfo, kCommandCount> kCommands = {{
#define DZ_COMMAND(position, name, owner, kind) {position, name, Owner::owner, CommandKind::kind},
#include "main/command_list.inc"
#undef DZ_COMMAND
}};
static_assert(kCommands.back().position == kCommandCount, "command_list.inc lists every command once");

}  // namespace

std::span<const CommandInfo> command_list() { return kCommands; }

const CommandInfo* find_command_info(std::string_view name) {
    for (const CommandInfo& info : kCommands) {
        if (info.name == name) return &info;
    }
    return nullptr;
}

}  // namespace app
