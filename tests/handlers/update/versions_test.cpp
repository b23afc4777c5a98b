#include "handlers/update/versions.h"

#include <gtest/gtest.h>

namespace {

using handlers::update::compare_versions;
using handlers::update::is_newer_version;

TEST(UpdateVersions, NewerLooksAtThreePartsAndCountsOtherPiecesAsZero) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    const Case cases[] = {
        {"1.5.213", "1.5.212", true},  {"1.6", "1.5.9", true},       {"1.5.212.1", "1.5.212", false},
        {"1.5.x", "1.5.0", false},     {"1.5.1", "1.5.x", true},     {"v2.0.0", "1.0.0", false},
        {"+2.0.0", "1.0.0", true},     {"1.5.212", "1.5.212", false}, {"4294967296.0.0", "1.0.0", false},
        {"", "0.0.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.candidate) + " vs " + c.current);
        EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer);
    }
}

TEST(UpdateVersions, CompareDropsPiecesThatAreNotNumbersAndLooksAtEveryPart) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        {"1.x.3", "1.3", 0},     {"1.5.212.1", "1.5.212", 1}, {"1.5.212", "1.5.213", -1},
        {"1.5.212", "", 1},      {"", "", 0},                 {"1.5", "1.5.0.0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compare_versions(c.a, c.b), c.order);
    }
}

}  // namespace
