// The product's command table: the owners' tables (commands/owner_tables.h) joined in
// registration order, the order of command_list.inc. A command of the list that no owner binds
// answers "command {name} not found" until its owner adds its line.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

#include "main/command_list.h"
#include "main/commands/owner_tables.h"
#include "main/dispatcher.h"

namespace app {
namespace {

// The entry's position in command_list.inc. Every owner binds its lines with command<>, which
// accepts only listed names.
uint16_t list_position(const CommandEntry& entry) {
    const CommandInfo* info = find_command_info(entry.name);
    return info != nullptr ? info->position : 0;
}

}  // namespace

std::vector<CommandEntry> product_commands() {
    std::vector<std::pair<uint16_t, CommandEntry>> ranked;
    for (auto table : {account_commands, answer_sheets_commands, app_shell_commands, cad_commands, chat_commands, exams_commands, gateway_commands,
                       local_models_commands, memory_commands, projects_content_commands,
                       projects_exchange_commands, projects_files_commands, updater_commands,
                       speech_commands, sharing_commands}) {
        for (CommandEntry& entry : table()) {
            const uint16_t position = list_position(entry);
            ranked.emplace_back(position, std::move(entry));
        }
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CommandEntry> entries;
    entries.reserve(ranked.size());
    std::transform(std::make_move_iterator(ranked.begin()), std::make_move_iterator(ranked.end()),
                   std::back_inserter(entries), [](auto&& item) { return std::move(item.second); });
    return entries;
}

}  // namespace app
