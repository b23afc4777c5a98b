// Local date-times in Europe/Berlin and the RFC 3339 form: reading offsets and separators, the
// refusals with their texts, and the rule for local times that a daylight-saving change skips or
// repeats.
#include "core/local_time.h"

#include <gtest/gtest.h>

#include <ctime>

#include "kit/scoped_env.h"

namespace {

using namespace std::chrono;

core::SysTime utc(int y, unsigned m, unsigned d, int h, int min, int s = 0) {
    return core::SysTime(sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} + seconds{s});
}

TEST(Rfc3339, ReadsOffsetsSeparatorsAndFractions) {
    struct Case {
        const char* text;
        std::string expected;  // the instant in UTC, or the error
    };
    const std::vector<Case> cases = {
        {"2026-05-04T10:00:00Z", "2026-05-04T10:00:00+00:00"},
        {"2026-05-04t10:00:00z", "2026-05-04T10:00:00+00:00"},
        {"2026-05-04 15:30:00+05:30", "2026-05-04T10:00:00+00:00"},
        {"2026-05-04T00:00:00-02:00", "2026-05-04T02:00:00+00:00"},
        {"2026-05-04T10:00:00.5Z", "2026-05-04T10:00:00.500+00:00"},
        {"2026-05-04T10:00:00.123456789123Z", "2026-05-04T10:00:00.123456789+00:00"},
        {"2026-05-04T10:00:00", "premature end of input"},
        {"2026-05-04T10:00:00+0530", "input contains invalid characters"},
        {"2026-05-04T10:00:00Z ", "trailing input"},
        {"2026-02-30T10:00:00Z", "input is out of range"},
        {"2026-05-04T24:00:00Z", "input is out of range"},
        {"9999-01-01T00:00:00Z", "input is out of range"},
        {"", "premature end of input"},
        {"yesterday", "input contains invalid characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const core::Result<core::SysTime> read = core::parse_rfc3339(c.text);
        EXPECT_EQ(read ? core::format_rfc3339_utc(*read, false) : read.error(), c.expected);
    }
}

class BerlinLocalTime : public ::testing::Test {
protected:
    void SetUp() override { ::tzset(); }
    void TearDown() override {
        tz_.reset();
        ::tzset();
    }
    std::optional<testkit::ScopedEnv> tz_{std::in_place, "TZ", "Europe/Berlin"};
};

TEST_F(BerlinLocalTime, SkippedAndRepeatedTimesFollowTheFixedRule) {
    struct Case {
        const char* name;
        core::LocalTime local;
        core::SysTime expected;
    };
    const local_days spring{year{2026} / 3 / 29};
    const local_days autumn{year{2026} / 10 / 25};
    const std::vector<Case> cases = {
        {"before the gap", spring + hours{1} + minutes{59}, utc(2026, 3, 29, 0, 59)},
        {"in the gap moves forward", spring + hours{2} + minutes{30}, utc(2026, 3, 29, 1, 30)},
        {"after the gap", spring + hours{3}, utc(2026, 3, 29, 1, 0)},
        {"repeated: first occurrence", autumn + hours{2} + minutes{30}, utc(2026, 10, 25, 0, 30)},
        {"after the repeat", autumn + hours{3}, utc(2026, 10, 25, 2, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::from_local(c.local), c.expected);
    }
    EXPECT_EQ(core::to_local(utc(2026, 3, 29, 1, 30)), spring + hours{3} + minutes{30});
    EXPECT_EQ(core::to_local(utc(2025, 12, 31, 23, 30)), local_days{year{2026} / 1 / 1} + minutes{30});
}

}  // namespace
