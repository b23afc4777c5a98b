// The canvas editor's identifier namespace in a project container, both ways: inside a container,
// identifiers that begin with "com.tldraw" carry "app.duzive" instead; the export rewrites them
// and the import restores the editor's form before the document reaches the web interface.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"

namespace handlers::container {

// "com.tldraw" alone, or followed by "." or ":", gets "app.duzive" in its place; every other
// text stays. Answers whether the text changed.
bool rewrite_namespace_id(std::string& text);

// The rule both ways: `from` alone, or followed by "." or ":", gets `to` in its place. Answers
// whether the text changed.
bool replace_namespace_prefix(std::string& text, std::string_view from, std::string_view to);

inline constexpr std::string_view kEditorNamespace = "com.tldraw";
inline constexpr std::string_view kContainerNamespace = "app.duzive";

// Rewrites the text values of `object` at any depth (arrays of texts and objects included, nested
// arrays left alone) and the keys of members whose value is an object: such a member moves to its
// new key at the end of its object, after every member has been visited, in the order found.
void rewrite_namespace_ids(core::Json& object);

// "app.duzive" becomes "com.tldraw"; "app.duzive." and "app.duzive:" at the start become
// "com.tldraw." and "com.tldraw:" (only the first that matches). Anything else stays.
void restore_namespace_id(std::string& text);

// Walks an object in place: texts are restored; arrays have their texts restored and their objects
// walked (nested arrays stay); objects are walked and, when their key restores to another text,
// moved under that key to the end (the object's last member takes the vacated place). Keys of
// members holding numbers, booleans or null are never restored. Anything but an object is left.
void restore_namespace_ids(core::Json& object);

}  // namespace handlers::container
