// The command dispatcher: the one door through which a page's named commands reach the native
// side. It finds the entry whose name equals the call's (in registration order), reads the
// entry's parameters and runs its body on the delivering thread (synchronous entries) or in a
// task on the runtime (asynchronous entries), and settles the call's reply exactly once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace core {
class Runtime;
}

namespace platform {
struct CommandMessage;
class Reply;
class StateRegistry;
}  // namespace platform

namespace app {

enum class CommandKind : uint8_t { Sync, Async };
inline constexpr CommandKind kSync = CommandKind::Sync;
inline constexpr CommandKind kAsync = CommandKind::Async;

// The subsystem that provides a command's body, numbered as the system numbers them.
enum class Owner : uint8_t {
    Account = 3,
    AppShell = 4,
    Projects = 6,
    Gateway = 7,
    Chat = 8,
    Memory = 9,
    LocalModels = 10,
    Exams = 11,
    AnswerSheets = 12,
    Speech = 13,
    Sharing = 14,
    Cad = 15,
    Mcp = 16,
    Updater = 17,
};

std::string_view kind_name(CommandKind kind);
std::string_view owner_name(Owner owner);

struct CommandEntry;

// Reads the entry's parameters from the message and runs its body; the value for the reply or
// the error text. Built by the binder (command_binder.h).
using CommandInvoker = core::Result<core::Json> (*)(const CommandEntry& entry, platform::CommandMessage& message);
// The keys of the managed states the entry's body takes that `states` does not hold, in parameter
// order: what the call would be rejected for with "state not managed …". Reads no argument and
// runs nothing. Built by the binder.
using StateCheck = std::vector<std::string_view> (*)(const CommandEntry& entry, const platform::StateRegistry& states);

struct CommandEntry {
    std::string_view name;
    Owner owner;
    CommandKind kind;
    // One key per JSON argument and managed state, in parameter order.
    std::vector<std::string_view> keys;
    CommandInvoker invoke;
    StateCheck missing_states = nullptr;
};

class Dispatcher {
public:
    Dispatcher(std::vector<CommandEntry> entries, core::Runtime& runtime);

    // Called by the shell once per call, on the thread that delivers it. On return: a synchronous
    // entry has replied, an asynchronous entry's task has been started, or the name matched no
    // entry and the call was rejected with "command {name} not found".
    void dispatch(platform::CommandMessage message, platform::Reply reply) const;

    std::span<const CommandEntry> entries() const { return *entries_; }

private:
    const CommandEntry* find(std::string_view name) const;

    // Shared with running tasks, which may outlive the dispatcher.
    std::shared_ptr<const std::vector<CommandEntry>> entries_;
    core::Runtime& runtime_;
};

// The product's table: every command whose body exists, in registration order (command_table.cpp).
std::vector<CommandEntry> product_commands();

}  // namespace app
