// The two version rules of the updater: whether a release is newer (three parts only) and the
// ordering of versions against a required minimum (every part).
#pragma once

#include <string_view>

namespace handlers::update {

// True when `candidate` is newer than `current`: each text split at ".", each piece an unsigned
// 32-bit number (decimal digits, an optional leading "+"; anything else counts as 0 in its place),
// positions 0 to 2 compared (a missing one is 0), later parts never looked at.
bool is_newer_version(std::string_view candidate, std::string_view current);

// -1, 0 or 1 as `a` is less than, equal to or greater than `b`: pieces that are not unsigned 32-bit
// numbers are dropped (the later ones move up), then the lists are compared over the longer one,
// a missing position counting as 0.
int compare_versions(std::string_view a, std::string_view b);

}  // namespace handlers::update
