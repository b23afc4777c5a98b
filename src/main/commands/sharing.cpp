// Local network and peer sharing's commands, in list order: note scanning.
#include "handlers/note_scan/note_scan.h"
#include "main/command_binder.h"
#include "main/commands/owner_tables.h"

namespace app {

std::vector<CommandEntry> sharing_commands() {
    namespace note_scan = handlers::note_scan;
    return {
        command<&note_scan::note_scan_open>("note_scan_open", "task"),
        command<&note_scan::note_scan_result>("note_scan_result", "token", "status", "correct", "feedback", "score"),
        command<&note_scan::note_scan_close>("note_scan_close", "token"),
    };
}

}  // namespace app
