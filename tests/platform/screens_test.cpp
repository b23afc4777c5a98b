#include "platform/screens.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

struct ClassCase {
    uint32_t width, height;
    double scale_factor;
    const char* screen_type;
    double ui_scale;
};

TEST(ScreenClass, ClassesAndRecommendedScales) {
    const ClassCase cases[] = {
        {1024, 768, 1.0, "ultra-compact", 0.75},
        {1024, 800, 1.0, "twelve-inch", 0.75},
        {1366, 768, 1.0, "twelve-inch", 0.85},
        {1367, 768, 1.0, "standard", 1.0},
        {1920, 1080, 1.0, "standard", 1.0},
        {1920, 1081, 1.0, "large", 1.0},
        {1921, 600, 1.0, "large", 1.0},
        {1000, 1200, 1.0, "large", 0.75},
        {2880, 1800, 2.0, "large", 0.9},
        {1920, 1080, 1.5, "standard", 1.0},
        {1920, 1080, 1.51, "standard", 0.9},
        {1366, 768, 2.0, "twelve-inch", 0.85 * 0.9},
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " @" << c.scale_factor);
        EXPECT_EQ(screen_class(c.width, c.height), c.screen_type);
        EXPECT_DOUBLE_EQ(recommended_ui_scale(c.width, c.scale_factor), c.ui_scale);
    }
}

TEST(ScreenReport, ReportOfAPortraitMonitorLeftOfThePrimary) {
    const Monitor monitor{"DP-2", 1000, 1200, -1000, -120, 1.0};
    const core::Json report = screen_report(monitor);
    EXPECT_EQ(report.dump(),
              R"({"screen_type":"large","width":1000,"height":1200,"scale_factor":1.0,"recommended_ui_scale":0.75,)"
              R"("is_small_screen":true,"is_very_small_screen":true,"work_area":{"x":-1000,"y":-120,"width":1000,"height":1140}})");
}

TEST(ScreenReport, WorkAreaAndRetina) {
    const core::Json hd = screen_report(Monitor{std::nullopt, 1920, 1080, 1920, 0, 1.0});
    EXPECT_EQ(hd["work_area"]["height"], 1026);
    EXPECT_EQ(hd["work_area"]["x"], 1920);
    const core::Json retina = screen_report(Monitor{std::nullopt, 2880, 1800, 0, 0, 2.0});
    EXPECT_EQ(retina["screen_type"], "large");
    EXPECT_DOUBLE_EQ(retina["recommended_ui_scale"].get<double>(), 0.9);
    EXPECT_EQ(retina["is_small_screen"], false);
}

TEST(ScreenReport, Fallback) {
    EXPECT_EQ(fallback_screen_report().dump(),
              R"({"screen_type":"twelve-inch","width":1366,"height":768,"scale_factor":1.0,"recommended_ui_scale":0.85,)"
              R"("is_small_screen":true,"is_very_small_screen":false,"work_area":{"x":0,"y":0,"width":1366,"height":768}})");
}

TEST(AdaptiveWindowSize, Table) {
    struct Case {
        uint32_t sw, sh;
        WindowSize expected;
    };
    const Case cases[] = {
        {1280, 800, {1248, 728}}, {1440, 900, {1408, 828}},   {1601, 1000, {1440, 950}},
        {1920, 1080, {1728, 1026}}, {2880, 1800, {2592, 1710}}, {640, 480, {640, 520}},
        {0, 0, {640, 520}},        {1600, 1000, {1568, 920}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh);
        EXPECT_EQ(adaptive_window_size(c.sw, c.sh), c.expected);
    }
}

TEST(ScreenFit, Table) {
    using Kind = ScreenFit::Kind;
    struct Case {
        Monitor monitor;
        Kind kind;
        WindowSize size;
        std::optional<int32_t> x, y;
    };
    const Case cases[] = {
        {{std::nullopt, 1024, 768, 0, 0, 1.0}, Kind::VerySmall, {972, 692}, std::nullopt, std::nullopt},
        {{std::nullopt, 1366, 768, 0, 0, 1.0}, Kind::TwelveInch, {1338, 692}, 14, 18},
        {{std::nullopt, 1366, 768, -1366, -50, 1.0}, Kind::TwelveInch, {1338, 692}, -1352, -32},
        {{std::nullopt, 1367, 768, 0, 0, 1.0}, Kind::Large, {0, 0}, std::nullopt, std::nullopt},
        {{std::nullopt, 2880, 1800, 0, 0, 2.0}, Kind::Large, {0, 0}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.monitor.width << "x" << c.monitor.height);
        const ScreenFit fit = screen_fit(c.monitor);
        EXPECT_EQ(fit.kind, c.kind);
        EXPECT_EQ(fit.size, c.size);
        EXPECT_EQ(fit.x, c.x);
        EXPECT_EQ(fit.y, c.y);
    }
}

TEST(ShortestNumber, Forms) {
    EXPECT_EQ(shortest_number(2.0), "2");
    EXPECT_EQ(shortest_number(1.25), "1.25");
    EXPECT_EQ(shortest_number(-0.5), "-0.5");
}

}  // namespace
}  // namespace platform
