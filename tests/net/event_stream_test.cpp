// Tests for splitting streamed text into events: the blank-line rule of server-sent events with
// both line endings, the characters dropped after an event, the cap on unsplit text, and the same
// events wherever the stream's pieces are cut.
#include "net/event_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/body_text.h"

namespace {

using Events = std::vector<std::string>;

// A blank line: LF LF, else CR LF CR LF; line ends after an event are dropped.
net::EventSeparators blank_line() { return {{"\n\n", "\r\n\r\n"}, "\r\n"}; }

constexpr std::size_t kLargeCap = 1 << 20;

Events feed_all(net::EventSplitter& splitter, const std::vector<std::string>& pieces) {
    Events events;
    for (const std::string& piece : pieces) {
        for (std::string& event : splitter.feed(piece)) events.push_back(std::move(event));
    }
    return events;
}

TEST(EventStream, SplitsByTheFirstSeparatorOfTheRule) {
    const struct {
        const char* name;
        std::vector<std::string> pieces;
        Events events;
        std::string tail;
    } cases[] = {
        {"one event", {"data: a\n\n"}, {"data: a"}, ""},
        {"two lines in one event", {"event: x\ndata: a\n\ndata: b"}, {"event: x\ndata: a"}, "data: b"},
        {"CR LF separators", {"data: a\r\n\r\ndata: b\r\n\r\n"}, {"data: a", "data: b"}, ""},
        {"line ends dropped after an event", {"a\n\n\n\r\n\nb\n\n"}, {"a", "b"}, ""},
        {"LF LF wins over an earlier CR LF CR LF", {"a\r\n\r\nb\n\nc"}, {"a\r\n\r\nb"}, "c"},
        {"CR LF CR LF once no LF LF remains", {"a\n\nb\r\n\r\nc"}, {"a", "b"}, "c"},
        {"separator split between pieces", {"data: a\n", "\ndata: b\r\n\r", "\n"}, {"data: a", "data: b"}, ""},
        {"leading line ends kept before the first event", {"\n", "data: a\n\n"}, {"\ndata: a"}, ""},
        {"line ends dropped across pieces", {"a\n\n", "\r", "\n", "\n", "b\n\n"}, {"a", "b"}, ""},
        {"no separator yet", {"data: {\"x\":", "1}\n"}, {}, "data: {\"x\":1}\n"},
        {"empty pieces", {"", "a\n\n", ""}, {"a"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        net::EventSplitter splitter(blank_line(), kLargeCap);
        EXPECT_EQ(feed_all(splitter, c.pieces), c.events);
        EXPECT_EQ(splitter.tail(), c.tail);
        EXPECT_FALSE(splitter.over_cap());
    }
}

TEST(EventStream, SplitsLinesWithASingleLineFeed) {
    net::EventSplitter splitter({{"\n"}, ""}, kLargeCap);
    EXPECT_EQ(feed_all(splitter, {"{\"a\":1}\n{\"b\"", ":2}\n\n"}), (Events{"{\"a\":1}", "{\"b\":2}", ""}));
}

TEST(EventStream, StopsWhenTheUnsplitTextPassesTheCap) {
    const struct {
        const char* name;
        std::vector<std::string> pieces;
        Events events;
        bool over;
    } cases[] = {
        {"tail exactly at the cap", {"a\n\n", "12345678"}, {"a"}, false},
        {"tail one past the cap", {"a\n\n123456789"}, {"a"}, true},
        {"tail grown past the cap over pieces", {"1234", "5678", "9"}, {}, true},
        {"nothing after the cap is passed", {"123456789", "\n\nb\n\n"}, {}, true},
        {"long events are not the tail", {"123456789012\n\n1234\n\n"}, {"123456789012", "1234"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        net::EventSplitter splitter(blank_line(), 8);
        EXPECT_EQ(feed_all(splitter, c.pieces), c.events);
        EXPECT_EQ(splitter.over_cap(), c.over);
        if (c.over) {
            EXPECT_EQ(splitter.tail(), "");
        }
    }
}

// Every cut of a fixture into two pieces, and a cut after every byte, gives the same events as the
// whole fixture, also with the UTF-8 decoder in front of the splitter.
TEST(EventStream, GivesTheSameEventsWhereverTheStreamIsCut) {
    const std::string fixtures[] = {
        "data: {\"t\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}\n\n: comment\n\ndata: [DONE]\n\n\n\ndata: x\n",
        "event: message_start\r\ndata: {\"a\":\"\xE2\x82\xAC\"}\r\n\r\n\r\n\r\ndata: b\r\n\r\ndata: tail",
        "data: bad \xFF byte\n\ndata: cut \xE2\x82",
    };
    for (const std::string& fixture : fixtures) {
        SCOPED_TRACE(fixture);
        const auto run = [](const std::vector<std::string>& pieces) {
            net::Utf8StreamDecoder decoder;
            net::EventSplitter splitter(blank_line(), kLargeCap);
            Events events;
            for (const std::string& piece : pieces) {
                for (std::string& event : splitter.feed(decoder.feed(piece))) events.push_back(std::move(event));
            }
            for (std::string& event : splitter.feed(decoder.finish())) events.push_back(std::move(event));
            events.emplace_back(splitter.tail());
            return events;
        };
        const Events whole = run({fixture});
        ASSERT_GE(whole.size(), 2u);  // at least one event and the tail
        for (std::size_t cut = 0; cut <= fixture.size(); ++cut) {
            EXPECT_EQ(run({fixture.substr(0, cut), fixture.substr(cut)}), whole) << "cut at " << cut;
        }
        std::vector<std::string> bytes;
        for (const char c : fixture) bytes.emplace_back(1, c);
        EXPECT_EQ(run(bytes), whole);
    }
}

}  // namespace
