// Replacing the canvas editor's identifier namespace in texts and keys of a document, and restoring
// it in a document unpacked from a project container.
#include "handlers/container/namespace_ids.h"

#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace handlers::container {
namespace {

std::string restored(std::string text) {
    restore_namespace_id(text);
    return text;
}

void restore_in_array(core::Json& array) {
    for (core::Json& element : array) {
        if (element.is_object()) {
            restore_namespace_ids(element);
        } else if (element.is_string()) {
            restore_namespace_id(element.get_ref<std::string&>());
        }
    }
}

}  // namespace

bool replace_namespace_prefix(std::string& text, std::string_view from, std::string_view to) {
    if (!std::string_view(text).starts_with(from)) return false;
    if (text.size() == from.size() || text[from.size()] == '.' || text[from.size()] == ':') {
        text.replace(0, from.size(), to);
        return true;
    }
    return false;
}

bool rewrite_namespace_id(std::string& text) {
    return replace_namespace_prefix(text, kEditorNamespace, kContainerNamespace);
}

void rewrite_namespace_ids(core::Json& object) {
    if (!object.is_object()) return;
    std::vector<std::pair<std::string, std::string>> moves;
    for (auto it = object.begin(); it != object.end(); ++it) {
        core::Json& value = *it;
        if (value.is_string()) {
            rewrite_namespace_id(value.get_ref<std::string&>());
        } else if (value.is_array()) {
            for (core::Json& element : value) {
                if (element.is_string()) {
                    rewrite_namespace_id(element.get_ref<std::string&>());
                } else if (element.is_object()) {
                    rewrite_namespace_ids(element);
                }
            }
        } else if (value.is_object()) {
            rewrite_namespace_ids(value);
            std::string key = it.key();
            if (rewrite_namespace_id(key)) moves.emplace_back(it.key(), std::move(key));
        }
    }
    for (auto& [old_key, new_key] : moves) {
        core::Json value = std::move(object[old_key]);
        object.erase(old_key);
        object.erase(new_key);  // a member already under the new key gives way to the moved one
        object[new_key] = std::move(value);
    }
}

void restore_namespace_id(std::string& text) {
    replace_namespace_prefix(text, kContainerNamespace, kEditorNamespace);
}

void restore_namespace_ids(core::Json& object) {
    if (!object.is_object()) return;
    std::vector<std::string> renamed;  // keys of walked objects whose key restores differently
    for (auto& [key, value] : object.items()) {
        if (value.is_string()) {
            restore_namespace_id(value.get_ref<std::string&>());
        } else if (value.is_array()) {
            restore_in_array(value);
        } else if (value.is_object()) {
            restore_namespace_ids(value);
            if (restored(key) != key) renamed.push_back(key);
        }
    }
    if (renamed.empty()) return;

    // Each renamed member is taken out with its place filled by the object's last member, then
    // added again at the end under its restored key (or over a member already of that name, which
    // keeps its place).
    std::vector<std::pair<std::string, core::Json>> members;
    members.reserve(object.size());
    for (auto& [key, value] : object.items()) members.emplace_back(key, std::move(value));
    for (const std::string& key : renamed) {
        std::size_t at = 0;
        while (at < members.size() && members[at].first != key) ++at;
        if (at == members.size()) continue;
        core::Json value = std::move(members[at].second);
        if (at + 1 != members.size()) members[at] = std::move(members.back());
        members.pop_back();
        const std::string target = restored(key);
        std::size_t existing = 0;
        while (existing < members.size() && members[existing].first != target) ++existing;
        if (existing < members.size()) {
            members[existing].second = std::move(value);
        } else {
            members.emplace_back(target, std::move(value));
        }
    }
    core::Json rebuilt = core::Json::object();
    for (auto& [key, value] : members) rebuilt[key] = std::move(value);
    object = std::move(rebuilt);
}

}  // namespace handlers::container
