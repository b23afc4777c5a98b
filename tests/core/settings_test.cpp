// The settings reader: each kind of setting read from the environment as a table of values, the
// default for unset and empty ones, and exactly one warning, without the value, per bad value.
#include "core/settings.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/logging.h"
#include "kit/scoped_env.h"

namespace {

namespace settings = core::settings;
using namespace std::chrono_literals;


// Collects every warning record while it lives.
class WarningLog {
public:
    // The forwarder captures `this`, so the object must stay at one address for as long as the
    // forwarder is installed.
    WarningLog() {
        core::log::set_forwarder([this](core::log::Level level, std::string_view, std::string_view message) {
            // The message arrives as a view, so its text is copied into a string that outlasts the
            // call.
            if (level == core::log::Level::Warn) lines_.emplace_back(message);
        });
    }
    // Takes the forwarder off while `lines_` still exists, so no later record can reach a
    // destroyed object.
    ~WarningLog() { core::log::set_forwarder(nullptr); }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

// Each test reads a setting of its own name, because warnings are remembered for the whole process.
struct Case {
    const char* label;
    // An empty string is different from nothing: the variable is then set, but to empty text.
    std::optional<std::string> value;  // nothing: unset
    std::string expected;              // what the reader answers, as text
    bool warns;
};

// Reads `name` with each case's value set and checks the answer and the warning.
template <class Read>
void check_table(const char* name, const std::vector<Case>& cases, Read read) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Lives until the end of the iteration, so both reads below see this case's value.
        const testkit::ScopedEnv env(name, c.value);
        // A fresh log for each case keeps the warnings of earlier rows out of the count.
        WarningLog log;
        EXPECT_EQ(read(), c.expected);
        EXPECT_EQ(read(), c.expected);  // a second read warns no more
        // This has to be an ASSERT, because the lines below index the first warning and must not
        // run when there is none.
        ASSERT_EQ(log.lines().size(), c.warns ? 1u : 0u);
        if (c.warns) {
            EXPECT_NE(log.lines()[0].find(name), std::string::npos) << log.lines()[0];
            // A value of one or two characters, such as "0", can occur in the message by chance,
            // for example inside a limit of the range, so only longer ones are searched for.
            if (c.value && c.value->size() > 2) {
                EXPECT_EQ(log.lines()[0].find(*c.value), std::string::npos) << "the value is never written";
            }
        }
    }
}

TEST(Settings, TextGivesTheValueOrNothingWhenUnsetOrEmpty) {
    constexpr const char* kName = "DOZEZAVIV_TEST_TEXT";
    check_table(kName, {{"unset", std::nullopt, "fallback", false},
                 {"empty", "", "fallback", false},
                 {"kept as it is", " a b/ ", " a b/ ", false}},
                [&] { return settings::text(kName, "fallback"); });
    const testkit::ScopedEnv empty(kName, "");
    // Without a fallback the reader answers with an empty optional, for an empty variable too.
    EXPECT_EQ(settings::text(kName), std::nullopt);
}

TEST(Settings, AddressLosesTrailingSlashes) {
    constexpr const char* kName = "DOZEZAVIV_TEST_ADDRESS";
    check_table(kName, {{"unset", std::nullopt, "https://d.example", false},
                 {"empty", "", "https://d.example", false},
                 {"plain", "http://127.0.0.1:8080", "http://127.0.0.1:8080", false},
                 {"trailing slashes", "http://h/api//", "http://h/api", false},
                 {"only slashes", "//", "https://d.example", false}},
                [&] { return settings::address(kName, "https://d.example"); });
}

TEST(Settings, WholeNumberWithinItsRange) {
    constexpr const char* kName = "DOZEZAVIV_TEST_NUMBER";
    // Both ends of the range are allowed. The default 7 differs from every number in the bad rows,
    // so a lenient parser that read " 5" or "5.0" as 5 would be caught.
    check_table(kName, {{"unset", std::nullopt, "7", false},
                 {"empty", "", "7", false},
                 {"low end", "1", "1", false},
                 {"high end", "65535", "65535", false},
                 {"below", "0", "7", true},
                 {"above", "65536", "7", true},
                 {"negative", "-5", "7", true},
                 {"plus sign", "+5", "7", true},
                 {"blank before", " 5", "7", true},
                 {"blank after", "5 ", "7", true},
                 {"fraction", "5.0", "7", true},
                 {"exponent", "1e3", "7", true},
                 {"words", "lots", "7", true},
                 {"too big for any number", "99999999999999999999999", "7", true}},
                [&] { return std::to_string(settings::whole_number(kName, 7, 1, 65535)); });
    // This is 2^64 - 1, the largest 64-bit unsigned value; with no range given, the reader accepts
    // it.
    const testkit::ScopedEnv huge(kName, "18446744073709551615");
    EXPECT_EQ(settings::whole_number(kName, 7), 18446744073709551615u);
}

TEST(Settings, DurationInItsUnitWithinItsRange) {
    constexpr const char* kName = "DOZEZAVIV_TEST_DURATION";
    // The text is a bare number counted in the unit of the default, so "250" means 250 ms here and
    // "3600" means an hour in the seconds table below. Zero is refused even though no range is
    // passed.
    check_table(kName, {{"unset", std::nullopt, "5000", false},
                 {"milliseconds", "250", "250", false},
                 {"zero below the least", "0", "5000", true},
                 {"a unit written", "250ms", "5000", true}},
                [&] { return std::to_string(settings::duration(kName, std::chrono::milliseconds(5000)).count()); });
    // The name is reused from the table above, but "3601" is a new bad value for it and so still
    // warns.
    check_table(kName, {{"seconds", "3600", "3600", false}, {"above", "3601", "30", true}},
                [&] { return std::to_string(settings::duration(kName, 30s, 1s, 3600s).count()); });
}

TEST(Settings, FlagTakesTheUsualWords) {
    constexpr const char* kName = "DOZEZAVIV_TEST_FLAG";
    // The words match in any mix of case shown here. The false rows give the same answer as the
    // default, so only the missing warning tells them from "enabled", which is not understood.
    check_table(kName, {{"unset", std::nullopt, "false", false},
                 {"1", "1", "true", false},
                 {"TRUE", "TRUE", "true", false},
                 {"yes", "yes", "true", false},
                 {"On", "On", "true", false},
                 {"0", "0", "false", false},
                 {"False", "False", "false", false},
                 {"no", "no", "false", false},
                 {"off", "off", "false", false},
                 {"other", "enabled", "false", true}},
                [&] { return settings::flag(kName, false) ? std::string("true") : std::string("false"); });
}

TEST(Settings, ANewBadValueWarnsAgainAndAnOldOneDoesNot) {
    constexpr const char* kName = "DOZEZAVIV_TEST_SETTING";
    WarningLog log;
    // The first "x" and the first "y" warn, and their repeats stay silent. The valid "5" does not
    // clear the memory, so the last "x" is silent as well, which leaves two warnings.
    for (const char* value : {"x", "y", "x", "y", "5", "x"}) {
        const testkit::ScopedEnv env(kName, value);
        (void)settings::whole_number(kName, 1);
    }
    EXPECT_EQ(log.lines().size(), 2u);
    // No range was passed, so the message names the full unsigned 64-bit range. The rejected "x"
    // does not appear in it.
    EXPECT_EQ(log.lines()[0], "Setting DOZEZAVIV_TEST_SETTING is not a whole number from 0 to 18446744073709551615; using its default");
}

}  // namespace
