// The canvas editor's identifier namespace: inside a container, identifiers that begin with
// "com.tldraw" carry "app.duzive" instead (the import turns them back).
#pragma once

#include <string>

#include "core/json.h"

namespace handlers::exporter {

// "com.tldraw" alone, or followed by "." or ":", gets "app.duzive" in its place; every other
// text stays. Answers whether the text changed.
bool rewrite_namespace_id(std::string& text);

// Rewrites the text values of `object` at any depth (arrays of texts and objects included, nested
// arrays left alone) and the keys of members whose value is an object: such a member moves to its
// new key at the end of its object, after every member has been visited, in the order found.
void rewrite_namespace_ids(core::Json& object);

}  // namespace handlers::exporter
