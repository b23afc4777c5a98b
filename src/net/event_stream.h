// Splits a streamed text reply into complete events by a separator rule the caller names (a blank
// line for server-sent events, a single line feed for line-delimited streams). Text that has not
// yet reached a separator waits for the next piece, up to a cap the caller sets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// How a stream is cut into events.
struct EventSeparators {
    // Tried in this order against everything buffered: the first separator found anywhere wins,
    // and a later one is looked for only when no earlier one occurs at all.
    std::vector<std::string> in_order;
    // Characters dropped from the start of the text that follows an event.
    std::string dropped_after;
};

class EventSplitter {
public:
    // `max_tail`: the most unsplit text kept between pieces.
    EventSplitter(EventSeparators separators, std::size_t max_tail);

    // Appends decoded text and answers the events it completes, in order, without their
    // separators. When the text left waiting grows past the cap, the splitter stops: that text is
    // dropped, `over_cap` turns true, and later pieces give nothing. Events completed before that
    // point are still answered.
    std::vector<std::string> feed(std::string_view text);

    bool over_cap() const { return over_cap_; }
    // The text that waits for a separator.
    std::string_view tail() const;

private:
    void drop_leading();

    EventSeparators separators_;
    std::size_t max_tail_;
    std::string buffer_;
    std::size_t begin_ = 0;              // where the unsplit text starts within buffer_
    std::vector<std::size_t> no_match_;  // per separator: no match starts before this offset
    bool dropping_ = false;              // an event just ended; separator characters still drop
    bool over_cap_ = false;
};

}  // namespace net
