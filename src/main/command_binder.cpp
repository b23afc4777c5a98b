// The non-template steps of the binder (see command_binder.h): looking an argument up by key and
// the texts of a refused call; the store connection and data folder sources.
#include "main/command_binder.h"

#include "db/store.h"

namespace app {

core::Result<db::PooledConnection> ParamSource<db::PooledConnection>::obtain(platform::CommandMessage& /*message*/) {
    return db::get_connection();
}

core::Result<platform::DataFolder> ParamSource<platform::DataFolder>::obtain(platform::CommandMessage& message) {
    return platform::data_folder(platform::AppHandle(message.window.shell()));
}

}  // namespace app

namespace app::binder {

std::string argument_error(std::string_view key, std::string_view command, std::string_view detail) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(detail);
    return text;
}

core::Result<const core::Json*> find_argument(const platform::CommandMessage& message, std::string_view key,
                                              bool optional) {
    const std::string& name = message.name;
    if (!optional && key.empty()) {
        return core::fail(argument_error(key, name, "command " + name + " has an argument with no name with a non-optional value"));
    }
    const core::Json* value = nullptr;
    if (message.args.is_object()) {
        if (const auto it = message.args.find(std::string(key)); it != message.args.end()) value = &*it;
    }
    if (value == nullptr) {
        if (optional) return nullptr;
        return core::fail(argument_error(key, name, "command " + name + " missing required key " + std::string(key)));
    }
    if (optional && value->is_null()) return nullptr;
    return value;
}

std::string state_missing(std::string_view key, std::string_view command) {
    return "state not managed for field `" + std::string(key) + "` on command `" + std::string(command) +
           "`; it must be registered when the shell is built";
}

}  // namespace app::binder
