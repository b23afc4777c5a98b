// The product's command table: one line per command whose body exists, in registration order
// (the order of command_list.inc), binding its name and keys to its function; the owner and kind
// come from command_list.inc. A command of the list that is not here answers
// "command {name} not found" until its owner adds its line at its position.
#include "main/command_binder.h"
#include "main/app_menu.h"
#include "main/dispatcher.h"
#include "main/splash.h"
#include "main/temp_files.h"

namespace app {

std::vector<CommandEntry> product_commands() {
    return {
        command<&quit_app>("quit_app"),
        command<&get_app_data_dir>("get_app_data_dir"),
        command<&show_main_window_when_ready>("show_main_window_when_ready"),
    };
}

}  // namespace app
