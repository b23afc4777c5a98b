// Replacing the canvas editor's identifier namespace in texts and keys of a document.
#include "handlers/export/namespace_ids.h"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace handlers::exporter {
// Swaps one identifier prefix for another, but only where the prefix stands as a whole: the text
// must end right after it or go on with "." or ":". So "com.tldraw.shape" becomes
// "app.duzive.shape", while "com.tldrawx" stays. The document walk applies this rule to string
// values in place, goes down into nested objects, and collects the key changes to make once an
// object has been walked.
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
            // The rename waits until the loop is over, because erasing or adding members here
            // would disturb the iterator. Members holding strings or arrays keep their keys.
            std::string key = it.key();
            if (rewrite_namespace_id(key)) moves.emplace_back(it.key(), std::move(key));
        }
    }
    for (auto& [old_key, new_key] : moves) {
        // The value is taken out first, since erasing the old member destroys whatever it still
        // holds.
        core::Json value = std::move(object[old_key]);
        object.erase(old_key);
        object.erase(new_key);  // a member already under the new key gives way to the moved one
        object[new_key] = std::move(value);
    }
}

}  // namespace handlers::exporter
