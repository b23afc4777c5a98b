// The product's command table by owner. Each file of src/main/commands/ binds the commands whose
// bodies its owner provides, in list order (command_list.inc), and only these files include the
// features' headers; product_commands() (command_table.cpp) joins the tables in list order. An
// owner whose commands are many has one file per group of features, each a table of its own.
#pragma once

#include <vector>

#include "main/dispatcher.h"

namespace app {

std::vector<CommandEntry> account_commands();            // commands/account.cpp
std::vector<CommandEntry> answer_sheets_commands();      // commands/answer_sheets.cpp
std::vector<CommandEntry> app_shell_commands();          // commands/app_shell.cpp
std::vector<CommandEntry> cad_commands();                // commands/cad.cpp
std::vector<CommandEntry> chat_commands();               // commands/chat.cpp
std::vector<CommandEntry> exams_commands();              // commands/exams.cpp
std::vector<CommandEntry> gateway_commands();            // commands/gateway.cpp
std::vector<CommandEntry> local_models_commands();       // commands/local_models.cpp
std::vector<CommandEntry> memory_commands();             // commands/memory.cpp
std::vector<CommandEntry> projects_content_commands();   // commands/projects_content.cpp
std::vector<CommandEntry> projects_exchange_commands();  // commands/projects_exchange.cpp
std::vector<CommandEntry> projects_files_commands();     // commands/projects_files.cpp
std::vector<CommandEntry> updater_commands();            // commands/updater.cpp
std::vector<CommandEntry> speech_commands();             // commands/speech.cpp
std::vector<CommandEntry> sharing_commands();            // commands/sharing.cpp

}  // namespace app
