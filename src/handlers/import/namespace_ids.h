// Turning the canvas editor's identifiers back from the container's namespace: a project container
// carries "app.duzive" where the editor writes "com.tldraw", and an import restores the editor's
// form before the document reaches the web interface.
#pragma once

#include <string>

#include "core/json.h"

namespace handlers::import {

// "app.duzive" becomes "com.tldraw"; "app.duzive." and "app.duzive:" at the start become
// "com.tldraw." and "com.tldraw:" (only the first that matches). Anything else stays.
void restore_namespace_id(std::string& text);

// Walks an object in place: texts are restored; arrays have their texts restored and their objects
// walked (nested arrays stay); objects are walked and, when their key restores to another text,
// moved under that key to the end (the object's last member takes the vacated place). Keys of
// members holding numbers, booleans or null are never restored. Anything but an object is left.
void restore_namespace_ids(core::Json& object);

}  // namespace handlers::import
