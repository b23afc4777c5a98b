// The canvas editor's identifier namespace: inside a container, identifiers that begin with
// "com.tldraw" carry "app.duzive" instead (the import turns them back).
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"

namespace handlers::exporter {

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

}  // namespace handlers::exporter
