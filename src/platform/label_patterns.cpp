// Matching window labels against the patterns the application gives (see label_patterns.h).
#include "platform/label_patterns.h"

#include <algorithm>

namespace platform {

bool LabelPatterns::matches(std::string_view label) const {
    return std::ranges::any_of(patterns, [label](std::string_view pattern) {
        if (pattern.ends_with('*')) return label.starts_with(pattern.substr(0, pattern.size() - 1));
        return label == pattern;
    });
}

}  // namespace platform
