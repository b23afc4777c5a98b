// Field tables for JSON records: one table reads and writes, with the record reader's rules and texts.
#include "core/json_record.h"

#include <gtest/gtest.h>

namespace core {
namespace {

// Small record used inside Page, as a list element and as an optional member.
struct Line {
    std::string text;
    uint32_t count = 0;
};

// array_form lets ["f",2] stand for an object with text "f" and count 2, by table position.
// name_fields adds an ending such as "(field `count` of Line)" to a member's error.
constexpr auto json_fields(RecordTag<Line>) {
    return json_table("Line", RecordForm{.array_form = true, .name_fields = true}, json_field("text", &Line::text),
                      json_field("count", &Line::count));
}

// A whole number of seconds kept as an integer, carried as text ("12s").
Result<int64_t> read_seconds(const Json& value) {
    // For "12s" the final s is cut off and 12 is returned. "12m" is refused with its full text in
    // the error, and a value that is not a string fails with read_text's own message.
    Result<std::string> text = read_text(value);
    if (!text) return fail(text.error());
    if (!text->ends_with('s')) return fail("Invalid duration " + *text);
    return std::stoll(text->substr(0, text->size() - 1));
}
// The inverse of read_seconds: 12 becomes "12s". The two must agree, or a written page could not
// be read back.
Json write_seconds(const int64_t& seconds) { return std::to_string(seconds) + "s"; }

struct Page {
    std::string title;
    std::optional<std::string> note;     // null when absent
    std::optional<int32_t> rank;         // left out when absent
    std::vector<Line> lines;
    std::optional<Line> footer;
    int64_t wait = 0;                    // "wait": "12s"
    std::string user_agent;              // "userAgent"
};

// The table's order sets the order of the written keys and decides which of several failures is
// reported. An empty optional is written as null unless its entry says Omit, in which case the key
// is left out. With no RecordForm given, Page refuses the array form and its own errors do not
// name the field.
constexpr auto json_fields(RecordTag<Page>) {
    return json_table("Page", json_field("title", &Page::title), json_field("note", &Page::note),
                      json_field("rank", &Page::rank, WhenAbsent::Omit), json_field("lines", &Page::lines),
                      json_field("footer", &Page::footer, WhenAbsent::Omit),
                      json_field("wait", &Page::wait, JsonCodec<int64_t>{read_seconds, write_seconds}),
                      json_field("userAgent", &Page::user_agent));
}

TEST(JsonRecord, RoundTripsInTableOrder) {
    struct Case {
        const char* what;
        const char* in;
        const char* out;
    };
    // The first input puts userAgent first and carries an unknown key: the output follows the
    // table's order and drops the extra. Its footer arrives as an array and leaves as an object.
    // In the other two cases, absent and null optionals give the same output.
    const Case cases[] = {
        {"every member", R"({"userAgent":"x","title":"T","note":"n","rank":3,"lines":[{"text":"a","count":1}],)"
                         R"("footer":["f",2],"wait":"12s","extra":[1]})",
         R"({"title":"T","note":"n","rank":3,"lines":[{"text":"a","count":1}],"footer":{"text":"f","count":2},)"
         R"("wait":"12s","userAgent":"x"})"},
        {"optional members absent", R"({"title":"T","lines":[],"wait":"0s","userAgent":""})",
         R"({"title":"T","note":null,"lines":[],"wait":"0s","userAgent":""})"},
        {"optional members null", R"({"title":"T","note":null,"rank":null,"lines":[],"footer":null,"wait":"0s",)"
                                  R"("userAgent":""})",
         R"({"title":"T","note":null,"lines":[],"wait":"0s","userAgent":""})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<Page> page = parse_record<Page>(c.in);
        ASSERT_TRUE(page) << page.error();
        const std::string written = write_record(*page).dump();
        EXPECT_EQ(written, c.out);
        // Reading the output and writing it again must give the same text, so the written form is
        // stable even where the input was in another form.
        const Result<Page> again = parse_record<Page>(written);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(write_record(*again).dump(), written);
    }
}

TEST(JsonRecord, RefusesWithTheRecordReadersTexts) {
    struct Case {
        const char* what;
        const char* in;
        const char* error;
    };
    // Where an input has several faults the table's order decides: "rank" is wrong and userAgent
    // is missing, and rank comes earlier. A repeated key is reported even though other required
    // members are missing too. Errors from inside a Line name the field, while the same fault in
    // Page's title does not. The value 2.0 is refused for an integer although it is whole.
    const Case cases[] = {
        {"required member absent", R"({"note":"n","lines":[],"wait":"0s","userAgent":""})", "missing field `title`"},
        {"required member null", R"({"title":null,"lines":[],"wait":"0s","userAgent":""})",
         "invalid type: null, expected a string"},
        {"wrong type", R"({"title":5,"lines":[],"wait":"0s","userAgent":""})",
         "invalid type: integer `5`, expected a string"},
        {"the first failure wins", R"({"title":"T","rank":"high","lines":[],"wait":"0s"})",
         "invalid type: string \"high\", expected int32"},
        {"integer written with a fraction", R"({"title":"T","rank":2.0,"lines":[],"wait":"0s","userAgent":""})",
         "invalid type: floating point `2.0`, expected int32"},
        {"integer out of range", R"({"title":"T","lines":[{"text":"a","count":-1}],"wait":"0s","userAgent":""})",
         "invalid value: integer `-1`, expected uint32 (field `count` of Line)"},
        {"nested record names its field", R"({"title":"T","lines":[{"text":7,"count":1}],"wait":"0s","userAgent":""})",
         "invalid type: integer `7`, expected a string (field `text` of Line)"},
        {"nested array form of the wrong length", R"({"title":"T","lines":[["a"]],"wait":"0s","userAgent":""})",
         "invalid length 1, expected struct Line with 2 elements"},
        {"codec refuses", R"({"title":"T","lines":[],"wait":"12m","userAgent":""})", "Invalid duration 12m"},
        {"array form not taken", R"(["T",null,null,[],null,"0s",""])", "invalid type: sequence, expected struct Page"},
        {"not a record", R"("T")", "invalid type: string \"T\", expected struct Page"},
        {"key given twice", R"({"title":"T","title":"U"})", "duplicate field `title`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<Page> page = parse_record<Page>(c.in);
        ASSERT_FALSE(page);
        EXPECT_EQ(page.error(), c.error);
    }
}

TEST(JsonRecord, ReadsTheArrayFormPositionally) {
    // read_record takes a value that is already parsed, while parse_record starts from text.
    const Result<Line> line = read_record<Line>(Json::array({"a", 4}));
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(line->text, "a");
    EXPECT_EQ(line->count, 4u);
    EXPECT_EQ(write_record(*line).dump(), R"({"text":"a","count":4})");
    // A record in a list or an optional member reads through its own table too.
    const Result<std::vector<Line>> lines = read_json_value<std::vector<Line>>(Json::parse(R"([["b",1],{"text":"c","count":2}])"));
    // The list mixes both forms, so the choice between array and object is made separately for
    // each element.
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(lines->at(1).text, "c");
}

struct Task {
    bool done = false;               // absent or null: false
    std::optional<std::string> ref;  // "ref", or "refId", which wins when both are given
};

// Two keys share one member, so the order of the entries matters: "ref" is read first, then
// "refId" replaces it if present and not null. Given "a" and "b" the result is "b"; swapping the
// entries would let "ref" win. On writing, both keys carry the same value.
constexpr auto json_fields(RecordTag<Task>) {
    return json_table("Task", json_field("done", &Task::done, kKeepWhenAbsent), json_field("ref", &Task::ref),
                      json_field("refId", &Task::ref, kKeepWhenAbsent));
}

TEST(JsonRecord, KeepsAMemberWhenItsKeyIsAbsentOrNull) {
    struct Case {
        const char* in;
        const char* out;  // or the error
    };
    // An absent or null "done" leaves the member's default of false, but a value of the wrong type
    // is still an error: keeping applies to missing values, not bad ones.
    const Case cases[] = {
        {R"({})", R"({"done":false,"ref":null,"refId":null})"},
        {R"({"done":null,"ref":"a","refId":null})", R"({"done":false,"ref":"a","refId":"a"})"},
        {R"({"done":true,"refId":"b"})", R"({"done":true,"ref":"b","refId":"b"})"},
        {R"({"ref":"a","refId":"b"})", R"({"done":false,"ref":"b","refId":"b"})"},
        {R"({"done":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"ref":"a","refId":2})", "invalid type: integer `2`, expected a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const Result<Task> task = parse_record<Task>(c.in);
        // The expected text is the written record on success and the error otherwise, so a case
        // that ends the wrong way fails the comparison as well.
        EXPECT_EQ(task ? write_record(*task).dump() : task.error(), c.out);
    }
}

}  // namespace
}  // namespace core
