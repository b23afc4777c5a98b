// The event splitter. Each separator remembers how far the buffer is known to hold none of it, so
// text that trickles in byte by byte is not searched again from the start for every byte.
#include "net/event_stream.h"

#include <algorithm>
#include <utility>

namespace net {

EventSplitter::EventSplitter(EventSeparators separators, std::size_t max_tail)
    : separators_(std::move(separators)), max_tail_(max_tail), no_match_(separators_.in_order.size(), 0) {}

std::string_view EventSplitter::tail() const { return std::string_view(buffer_).substr(begin_); }

// The characters that follow an event are dropped even when they arrive in later pieces, so the
// events do not depend on where the stream's pieces were cut.
void EventSplitter::drop_leading() {
    if (!dropping_) return;
    while (begin_ < buffer_.size() && separators_.dropped_after.find(buffer_[begin_]) != std::string::npos) ++begin_;
    if (begin_ < buffer_.size()) dropping_ = false;
}

std::vector<std::string> EventSplitter::feed(std::string_view text) {
    std::vector<std::string> events;
    if (over_cap_) return events;
    buffer_.append(text);
    drop_leading();
    for (bool found = true; found;) {
        found = false;
        for (std::size_t i = 0; i < separators_.in_order.size(); ++i) {
            const std::string& separator = separators_.in_order[i];
            if (separator.empty()) continue;
            const std::size_t at = buffer_.find(separator, std::max(begin_, no_match_[i]));
            if (at == std::string::npos) {
                // A separator may still start within its own length before the end.
                const std::size_t last_start = buffer_.size() >= separator.size() ? buffer_.size() - separator.size() + 1 : 0;
                no_match_[i] = std::max(begin_, last_start);
                continue;
            }
            events.emplace_back(buffer_, begin_, at - begin_);
            begin_ = at + separator.size();
            dropping_ = true;
            drop_leading();
            found = true;
            break;
        }
    }
    if (buffer_.size() - begin_ > max_tail_) {
        over_cap_ = true;
        buffer_.clear();
        buffer_.shrink_to_fit();
        begin_ = 0;
        return events;
    }
    // Keep only the unsplit text, with the offsets moved to match.
    buffer_.erase(0, begin_);
    for (std::size_t& offset : no_match_) offset = offset > begin_ ? offset - begin_ : 0;
    begin_ = 0;
    return events;
}

}  // namespace net
