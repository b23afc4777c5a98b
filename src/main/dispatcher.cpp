// The command dispatcher (see dispatcher.h). It keeps no state between calls and writes no log
// line of its own, except for a body that fails by throwing: that call is rejected with
// "Internal error: " and the exception's text, and the text is logged, instead of taking the whole
// application down for one command.
#include "main/dispatcher.h"

#include <exception>
#include <string>

#include "core/logging.h"
#include "core/runtime.h"
#include "platform/command_message.h"

namespace app {
namespace {

constexpr std::string_view kLogTarget = "app::dispatcher";

// Reads the parameters, runs the body and settles the reply; on the delivering thread for a
// synchronous entry, in the task for an asynchronous one.
void run_entry(const CommandEntry& entry, platform::CommandMessage& message, platform::Reply& reply) {
    core::Result<core::Json> outcome;
    try {
        outcome = entry.invoke(entry, message);
    } catch (const std::exception& e) {
        core::log::error(kLogTarget, "command " + std::string(entry.name) + " threw: " + e.what());
        outcome = core::fail(std::string("Internal error: ") + e.what());
    } catch (...) {
        core::log::error(kLogTarget, "command " + std::string(entry.name) + " threw an unknown exception");
        outcome = core::fail("Internal error: unknown exception");
    }
    if (outcome) {
        reply.resolve(*outcome);
    } else {
        reply.reject(outcome.error());
    }
}

}  // namespace

std::string_view kind_name(CommandKind kind) {
    return kind == CommandKind::Sync ? "sync" : "async";
}

std::string_view owner_name(Owner owner) {
    switch (owner) {
        case Owner::Account: return "Account, backend client and secure storage";
        case Owner::AppShell: return "App shell and start-up";
        case Owner::Projects: return "Projects, canvas content and files";
        case Owner::Gateway: return "AI provider gateway and model routing";
        case Owner::Chat: return "Chat, rooms and image generation";
        case Owner::Memory: return "AI memory";
        case Owner::LocalModels: return "Local model runtimes";
        case Owner::Exams: return "Exams and proctoring";
        case Owner::AnswerSheets: return "Answer-sheet evaluation";
        case Owner::Speech: return "Speech";
        case Owner::Sharing: return "Local network and peer sharing";
        case Owner::Cad: return "3D and CAD";
        case Owner::Mcp: return "MCP server and bridge";
        case Owner::Updater: return "Updater";
    }
    return "unknown";
}

Dispatcher::Dispatcher(std::vector<CommandEntry> entries, core::Runtime& runtime)
    : entries_(std::make_shared<const std::vector<CommandEntry>>(std::move(entries))), runtime_(runtime) {}

const CommandEntry* Dispatcher::find(std::string_view name) const {
    // A linear scan in registration order; string_view equality compares lengths before bytes
    // and allocates nothing.
    for (const CommandEntry& entry : *entries_) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

void Dispatcher::dispatch(platform::CommandMessage message, platform::Reply reply) const {
    const CommandEntry* entry = find(message.name);
    if (entry == nullptr) {
        reply.reject("command " + message.name + " not found");
        return;
    }
    if (entry->kind == CommandKind::Sync) {
        run_entry(*entry, message, reply);
        return;
    }
    // Nothing is read yet: the task reads the parameters when it first runs. Nobody waits for it.
    runtime_.spawn_detached([entries = entries_, entry, message = std::move(message), reply = std::move(reply)]() mutable {
        run_entry(*entry, message, reply);
    });
}

}  // namespace app
