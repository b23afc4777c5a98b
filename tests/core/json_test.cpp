// The JSON readers (plain and duplicate-refusing), the integer rules and the record reader.
#include "core/json.h"
#include "core/json_args.h"
#include "core/json_depth.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace core {
namespace {

TEST(ParseJson, KeepsFieldOrderAndAllowsTrailingWhiteSpace) {
    const Result<Json> parsed = parse_json(" {\"b\":1,\"a\":[true,null]} \n\t");
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    // "b" stays ahead of "a"; a key-sorted object would swap them.
    EXPECT_EQ(parsed->dump(), R"({"b":1,"a":[true,null]})");
}

TEST(ParseJson, RefusesBrokenInputWithShortMessage) {
    // In turn: text after the value, a second document, no input, a missing member value, a number
    // too large for a double, and a byte that is not valid UTF-8.
    for (const char* text : {"{} x", "{}{}", "", "{\"a\":}", "1e400", "\"\xff\""}) {
        const Result<Json> parsed = parse_json(text);
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_TRUE(parsed.error().starts_with("Invalid JSON")) << parsed.error();
        // The library starts its messages with its exception name, which must not reach the
        // caller.
        EXPECT_EQ(parsed.error().find("json.exception"), std::string::npos) << parsed.error();
        // dump throws on invalid UTF-8, so a message that repeated the raw 0xff byte would fail
        // here.
        EXPECT_NO_THROW((void)Json(parsed.error()).dump()) << "error text must be valid UTF-8";
    }
    // Lines and columns count from 1 and the column restarts on a new line: in " 2 x]" the x is
    // the fourth character.
    EXPECT_EQ(parse_json("[1,\n 2 x]").error(),
              "Invalid JSON at line 2, column 4: syntax error while parsing array - invalid literal; expected ']'");
}

TEST(ParseJson, AnErrorGivesThePositionAndNeverQuotesTheText) {
    // The library's own syntax errors quote the last text read, which here would repeat the token.
    // Where a string is unclosed the column is one past the end: {"token":"s3cret has 16
    // characters, so the error is at column 17. The overflow message has no position. One input
    // contains the words "; expected" itself, so cutting the message at that phrase without care
    // would let part of the input through.
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {R"({"token":"s3cret)", "Invalid JSON at line 1, column 17: syntax error while parsing value - invalid "
                                "string: missing closing quote"},
        {"{\"token\":\"s3cret\x01\"}", "Invalid JSON at line 1, column 17: syntax error while parsing value - "
                                       "invalid string: control character U+0001 (SOH) must be escaped to \\u0001"},
        {R"({"token":s3cret})", "Invalid JSON at line 1, column 10: syntax error while parsing value - invalid "
                                "literal"},
        {R"({"token":"s3cret" x})", "Invalid JSON at line 1, column 19: syntax error while parsing object - invalid "
                                    "literal; expected '}'"},
        // A quote that itself looks like the end of the message.
        {"{\"token\":\n  \"s3cret'; expected ']", "Invalid JSON at line 2, column 24: syntax error while "
                                              "parsing value - invalid string: missing closing quote"},
        {"{} \"s3cret", "Invalid JSON at line 1, column 11: syntax error while parsing value - invalid string: "
                       "missing closing quote; expected end of input"},
        {"[1e99999]", "Invalid JSON: number overflow"},
        {R"({"token":"s3cret"} {"secret":1})", "Invalid JSON at line 1, column 20: syntax error while parsing value "
                                               "- unexpected '{'; expected end of input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Both readers must give the same message for the same fault.
        for (const auto reader : {&parse_json, &parse_json_strict}) {
            const Result<Json> parsed = reader(c.text);
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error(), c.error);
            EXPECT_EQ(parsed.error().find("s3cret"), std::string::npos);
        }
    }
}

// `depth` containers, one inside the other: arrays, or objects {"k": ...} when `objects`.
std::string nested(int depth, bool objects) {
    // For example, depth 2 gives [[1]] as arrays and {"k":{"k":1}} as objects.
    std::string text;
    for (int i = 0; i < depth; ++i) text += objects ? "{\"k\":" : "[";
    text += "1";
    for (int i = 0; i < depth; ++i) text += objects ? "}" : "]";
    return text;
}

TEST(ParseJson, RefusesNestingDeeperThanTheLimitInBothReaders) {
    struct Case {
        int depth;
        bool accepted;
    };
    // The limit itself is accepted and one level more is refused. The far deeper texts check that
    // the refusal does not itself use stack in proportion to the depth.
    const Case cases[] = {
        {1, true}, {100, true}, {kMaxJsonDepth - 1, true}, {kMaxJsonDepth, true},
        {kMaxJsonDepth + 1, false}, {10'000, false}, {100'000, false}, {1'000'000, false},
    };
    for (const bool objects : {false, true}) {
        for (const Case& c : cases) {
            const std::string text = nested(c.depth, objects);
            for (const auto reader : {&parse_json, &parse_json_strict}) {
                const Result<Json> parsed = reader(text);
                SCOPED_TRACE(std::to_string(c.depth) + (objects ? " objects" : " arrays"));
                if (c.accepted) {
                    ASSERT_TRUE(parsed.has_value()) << parsed.error();
                    // Copying and writing the deepest accepted value must stay well within the stack.
                    const Json copy = *parsed;
                    // Copying and dumping a value go down one call per level, so this is where too
                    // generous a limit would show.
                    EXPECT_EQ(copy.dump(), text);
                } else {
                    ASSERT_FALSE(parsed.has_value());
                    // The number is written out here while the depths above follow kMaxJsonDepth,
                    // so the two have to be kept in step.
                    EXPECT_EQ(parsed.error(), "Invalid JSON: nested deeper than 512 levels");
                }
            }
        }
    }
    // Depth counts containers open at once, not containers in all.
    std::string wide = "[";
    // The outer array adds one level, so the elements reach exactly the limit. A counter that
    // failed to go down at closing brackets would pass it at the second element.
    for (int i = 0; i < 1000; ++i) wide += (i == 0 ? "" : ",") + nested(kMaxJsonDepth - 1, false);
    wide += "]";
    EXPECT_TRUE(parse_json(wide).has_value());
    // An unfinished deep document is refused for its depth before the parser sees its end.
    EXPECT_EQ(parse_json(std::string(100'000, '[')).error(), "Invalid JSON: nested deeper than 512 levels");
}

TEST(ParseJson, CountsOnlyContainersOpenAtOnceNotBracketsInStrings) {
    // Unlike the function of the same name above, this one takes the innermost text: two levels
    // around "1" give [[1]].
    const auto nested = [](std::size_t levels, std::string_view inner) {
        return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
    };
    const std::string deep_in_object = R"({"user":)" + nested(100000, "") + R"(,"token":"t"})";
    // The bracket count has to follow string syntax. After \" the string goes on, so the brackets
    // behind it are plain text. In "\\" the two backslashes form one escaped character and the
    // next quote closes the string, so the arrays after it count: with the outer array they come
    // to one level over the limit.
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {nested(std::size_t{kMaxJsonDepth}, "1"), true},
        {nested(std::size_t{kMaxJsonDepth} + 1, "1"), false},
        {deep_in_object, false},  // an ordered map copies its members as it grows: this one crashed
        {R"({"a":")" + std::string(10000, '[') + R"("})", true},  // brackets in a string do not count
        {R"(["\"[[[[", 1])", true},                                 // nor after an escaped quote
        {R"(["\\",)" + nested(std::size_t{kMaxJsonDepth}, "1") + "]", false},  // a string ending in "\\"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        for (const Result<Json>& parsed : {parse_json(c.text), parse_json_strict(c.text)}) {
            EXPECT_EQ(parsed.has_value(), c.accepted) << (parsed ? "" : parsed.error());
            if (!c.accepted) {
                EXPECT_EQ(parsed.error(), "Invalid JSON: nested deeper than 512 levels");
            }
        }
    }
}

TEST(JsonTextTooDeep, TellsTheDepthRefusalFromEveryOtherFault) {
    // Complete and well formed, so its depth is its sole fault.
    const std::string too_deep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
    // The answer depends on which fault comes first in the text. An unfinished document that is
    // already too deep counts as too deep, whereas "{ nope " is broken at its second token, before
    // the deep part is reached.
    const struct {
        std::string text;
        bool too_deep;
    } cases[] = {
        {too_deep, true},
        {R"({"a": )" + std::string(100'000, '[') + "1", true},  // unfinished, but too deep first
        {std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'), false},
        {"not json", false},
        {"{ nope " + too_deep, false},  // broken before it gets deep
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(json_text_too_deep(c.text), c.too_deep);
    }
    // Ties the predicate to the reader: a text it calls too deep gets exactly this error constant.
    EXPECT_EQ(parse_json(too_deep).error(), kJsonTextTooDeepError);
}

TEST(ParseJsonStrict, RefusesDuplicateKeysAtAnyDepth) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: accepted
    };
    // A key may appear once per object. Siblings may share a key, and so may an object and one
    // nested inside it; a repeat is caught even when other members stand between the two or the
    // values differ in type.
    const Case cases[] = {
        {R"({"a":1,"a":2})", "duplicate field `a`"},
        {R"({"x":{"k":1,"y":[],"k":2}})", "duplicate field `k`"},
        {R"([1,{"k":{"z":0},"k":null}])", "duplicate field `k`"},
        {R"({"x":{"k":1},"y":{"k":2}})", nullptr},
        {R"([{"k":1},{"k":2}])", nullptr},
        {R"({"k":{"k":{"k":1}}})", nullptr},
        {R"({"a":{"b":1},"b":2})", nullptr},
        {R"({"a":1} {)", "Invalid JSON"},
    };
    for (const Case& c : cases) {
        const Result<Json> parsed = parse_json_strict(c.text);
        if (c.error == nullptr) {
            EXPECT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
            // The accepted inputs are written without spaces, so the dump must equal the input
            // exactly.
            EXPECT_EQ(parsed->dump(), c.text);
        } else {
            ASSERT_FALSE(parsed.has_value()) << c.text;
            // Checks the start only, because the message for broken input continues with a
            // position and a reason.
            EXPECT_TRUE(parsed.error().starts_with(c.error)) << c.text << ": " << parsed.error();
        }
    }
    // The plain reader keeps the last value of a repeated key.
    EXPECT_EQ(parse_json(R"({"a":1,"a":2})")->at("a"), 2);
}

TEST(JsonAsInt, AcceptsOnlyIntegersThatFit) {
    struct Case {
        const char* text;
        std::optional<int64_t> i64;
        std::optional<uint64_t> u64;
        std::optional<int32_t> i32;
        std::optional<uint8_t> u8;
    };
    // Empty braces mean the value must be refused for that type. 3000000000 is above the int32
    // limit of 2147483647 but fits both 64-bit types; 18446744073709551615 is 2^64-1 and fits only
    // the unsigned one, and -2^63 only the signed one. 2.0 and 1e3 are whole in value but are
    // parsed as floating point, so no integer type takes them.
    const Case cases[] = {
        {"2", 2, 2u, 2, 2},
        {"0", 0, 0u, 0, 0},
        {"2.0", {}, {}, {}, {}},
        {"1e3", {}, {}, {}, {}},
        {"3000000000", 3000000000, 3000000000u, {}, {}},
        {"-1", -1, {}, -1, {}},
        {"256", 256, 256u, 256, {}},
        {"18446744073709551615", {}, 18446744073709551615u, {}, {}},
        {"-9223372036854775808", INT64_MIN, {}, {}, {}},
        {"\"2\"", {}, {}, {}, {}},
        {"true", {}, {}, {}, {}},
        {"null", {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        // The parser stores non-negative integers as unsigned and negative ones as signed, so
        // reading "2" as a signed type has to convert between the two.
        const Json value = Json::parse(c.text);
        EXPECT_EQ(json_as_i64(value), c.i64) << c.text;
        EXPECT_EQ(json_as_u64(value), c.u64) << c.text;
        EXPECT_EQ(json_as_int<int32_t>(value), c.i32) << c.text;
        EXPECT_EQ(json_as_int<uint8_t>(value), c.u8) << c.text;
    }
    // -128 is the lowest int8 value, so this pair tests both sides of the lower bound.
    EXPECT_EQ(json_as_int<int8_t>(Json::parse("-128")), int8_t{-128});
    EXPECT_EQ(json_as_int<int8_t>(Json::parse("-129")), std::nullopt);
    // Values built in code, not parsed: a non-negative signed integer is still a valid unsigned.
    EXPECT_EQ(json_as_u64(Json(int64_t{5})), 5u);
}

TEST(JsonAsF64, AcceptsAnyNumber) {
    // Integers are widened to double here, whereas the integer readers do not accept a
    // floating-point value in return.
    EXPECT_EQ(json_as_f64(Json::parse("2")), 2.0);
    EXPECT_EQ(json_as_f64(Json::parse("-2.5")), -2.5);
    EXPECT_EQ(json_as_f64(Json::parse("1e3")), 1000.0);
    EXPECT_EQ(json_as_f64(Json::parse("\"2\"")), std::nullopt);
    EXPECT_EQ(json_as_f64(Json::parse("false")), std::nullopt);
}

TEST(JsonTypeName, NamesEveryKind) {
    // -3 and 3 have different number types inside the library, signed and unsigned, but must share
    // the name "integer".
    const std::pair<const char*, const char*> cases[] = {
        {"null", "null"},          {"true", "boolean"}, {"-3", "integer"}, {"3", "integer"},
        {"3.5", "floating point"}, {"\"s\"", "string"}, {"[]", "sequence"}, {"{}", "map"},
    };
    for (const auto& [text, name] : cases) EXPECT_EQ(json_type_name(Json::parse(text)), name) << text;
}

struct Pair {
    std::string name;
    std::optional<int64_t> count;
};

// The order of the field calls gives the positions in the array form, and the 2 is the length that
// form must have. The calls are chained without checks because a failure is handed back by finish,
// so out must not be used before that.
Result<Pair> read_pair(const Json& json, bool name_fields) {
    RecordReader reader(json, "Pair", 2);
    if (name_fields) reader.name_fields_in_errors();
    Pair out;
    reader.field("name", out.name).field("count", out.count);
    return reader.finish(std::move(out));
}

TEST(RecordReader, ReadsTheObjectAndTheArrayFormAlike) {
    // The object lists count first, so its members must be found by key, while the array is read
    // by position.
    for (const char* text : {R"({"count": 3, "name": "a"})", R"(["a", 3])"}) {
        const auto pair = read_pair(Json::parse(text), false);
        ASSERT_TRUE(pair) << text << ": " << pair.error();
        EXPECT_EQ(pair->name, "a");
        EXPECT_EQ(pair->count, 3);
    }
    // The array form needs both elements, so a missing optional is written as null; ["a"] alone is
    // refused below for its length.
    const auto no_count = read_pair(Json::parse(R"(["a", null])"), false);
    ASSERT_TRUE(no_count);
    EXPECT_FALSE(no_count->count);

    struct Case {
        const char* text;
        bool name_fields;
        const char* error;
    };
    // The error is compared as an ending, so a case can give just the part it is about. The input
    // with "three" appears with and without name_fields to show that the flag controls the
    // "(field" ending.
    const Case refused[] = {
        {R"(["a"])", false, "invalid length 1, expected struct Pair with 2 elements"},
        {R"(["a", 3, 4])", false, "invalid length 3, expected struct Pair with 2 elements"},
        {R"({"count": 3})", true, "missing field `name`"},
        {R"(["a", "three"])", true, "(field `count` of Pair)"},
        {R"(["a", "three"])", false, ""},
        {R"(7)", false, "expected struct Pair"},
    };
    for (const Case& c : refused) {
        const auto pair = read_pair(Json::parse(c.text), c.name_fields);
        ASSERT_FALSE(pair) << c.text;
        EXPECT_TRUE(pair.error().ends_with(c.error)) << c.text << ": " << pair.error();
        if (!c.name_fields) {
            EXPECT_EQ(pair.error().find("(field"), std::string::npos) << pair.error();
        }
    }
}

}  // namespace
}  // namespace core
