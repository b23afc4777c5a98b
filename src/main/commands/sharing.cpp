// Local network and peer sharing's commands, in list order: the Wi-Fi upload server.
#include "handlers/wifi/wifi_server.h"
#include "main/command_binder.h"
#include "main/commands/owner_tables.h"

namespace app {

std::vector<CommandEntry> sharing_commands() {
    namespace wifi = handlers::wifi;
    return {
        command<&wifi::start_wifi_server>("start_wifi_server"),
        command<&wifi::stop_wifi_server>("stop_wifi_server"),
        command<&wifi::get_transfers>("get_transfers"),
        command<&wifi::get_wifi_server_address>("get_wifi_server_address"),
    };
}

}  // namespace app
