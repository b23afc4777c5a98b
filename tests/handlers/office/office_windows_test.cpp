// Office editor windows on the headless shell: the kinds, the page URL of a new or named document,
// the window's label, title and size, and finding an open editor again instead of making another.
#include "handlers/office/office_windows.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/test_app.h"

namespace {

namespace office = handlers::office;
using core::Json;

TEST(OfficeWindows, AvailableKindsAreDocxXlsxPptxInThatOrder) {
    testkit::TestApp app;
    const core::Result<Json> kinds = app.invoke("office_available_kinds");
    ASSERT_TRUE(kinds) << kinds.error();
    EXPECT_EQ(*kinds, Json::array({"docx", "xlsx", "pptx"}));
}

TEST(OfficeWindows, PageUrlIsNewForNoPathAndEncodesEveryOtherByteOfAPath) {
    const office::OfficeEditor& sheets = office::office_editors()[1];
    struct Case {
        std::optional<std::string> path;
        const char* url;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "office/sheets/index.html?new=1"},
        {"", "office/sheets/index.html?new=1"},
        {"/Users/a/My File.xlsx", "office/sheets/index.html?path=%2FUsers%2Fa%2FMy%20File.xlsx"},
        {"caf\xC3\xA9-1_2.~x", "office/sheets/index.html?path=caf%C3%A9-1_2.~x"},
        {"a?b&c=d#e%f+g", "office/sheets/index.html?path=a%3Fb%26c%3Dd%23e%25f%2Bg"},
    };
    for (const Case& c : cases) EXPECT_EQ(office::office_page_url(sheets, c.path), c.url);
}

TEST(OfficeWindows, RefusesAKindNotInTheTableNamingItAsWritten) {
    testkit::TestApp app;
    for (const char* kind : {"DOCX", "doc", "", "xlsx "}) {
        const core::Result<Json> opened = app.invoke("office_open_window", Json{{"kind", kind}});
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), std::string("office editor '") + kind + "' is not available in this build yet");
    }
    EXPECT_EQ(app.shell().window_labels().size(), 2u) << "no window was made";
}

TEST(OfficeWindows, OpensTheEditorPageInAWindowLabelledAndTitledForItsKind) {
    testkit::TestApp app;
    const core::Result<Json> label =
        app.invoke("office_open_window", Json{{"kind", "xlsx"}, {"path", "/Users/a/My File.xlsx"}});
    ASSERT_TRUE(label) << label.error();
    EXPECT_EQ(*label, "office-xlsx");
    const std::optional<platform::WindowState> window = app.shell().window_state("office-xlsx");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->url, "office/sheets/index.html?path=%2FUsers%2Fa%2FMy%20File.xlsx");
    EXPECT_EQ(window->title, "Duzive Sheets");
    EXPECT_TRUE(window->visible);
    EXPECT_EQ(window->size, (platform::PhysicalSize{1280, 860}));

    for (const auto& [kind, title] : {std::pair{"docx", "Duzive Docs"}, std::pair{"pptx", "Duzive Slides"}}) {
        ASSERT_TRUE(app.invoke("office_open_window", Json{{"kind", kind}, {"path", nullptr}}));
        const auto state = app.shell().window_state(std::string("office-") + kind);
        ASSERT_TRUE(state);
        EXPECT_TRUE(state->url.ends_with("/index.html?new=1")) << state->url;
        EXPECT_EQ(state->title, title);
    }
}

TEST(OfficeWindows, ASecondRequestShowsAndFocusesTheOpenWindowAndKeepsItsDocument) {
    testkit::TestApp app;
    ASSERT_TRUE(app.invoke("office_open_window", Json{{"kind", "docx"}, {"path", "/a.docx"}}));
    app.shell().hide("office-docx");
    app.shell().focus("main");
    const size_t windows = app.shell().window_labels().size();

    const core::Result<Json> again =
        app.invoke("office_open_window", Json{{"kind", "docx"}, {"path", "/b.docx"}, {"title", "Other"}});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, "office-docx");
    EXPECT_EQ(app.shell().window_labels().size(), windows);
    const auto state = app.shell().window_state("office-docx");
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->visible);
    EXPECT_TRUE(state->focused);
    EXPECT_EQ(state->url, "office/docs/index.html?path=%2Fa.docx");
    EXPECT_EQ(state->title, "Duzive Docs");
}

TEST(OfficeWindows, UsesTheCallersLabelAndTitleUnchanged) {
    testkit::TestApp app;
    const core::Result<Json> label = app.invoke(
        "office_open_window", Json{{"kind", "pptx"}, {"label", "office-deck-2"}, {"title", "Deck \xE2\x80\x94 2"}});
    ASSERT_TRUE(label) << label.error();
    EXPECT_EQ(*label, "office-deck-2");
    const auto state = app.shell().window_state("office-deck-2");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->title, "Deck \xE2\x80\x94 2");
    EXPECT_FALSE(app.shell().has_window("office-pptx"));
}

TEST(OfficeWindows, ManyRequestsAtOnceMakeOneWindow) {
    testkit::TestApp app;
    std::vector<std::future<core::Result<Json>>> calls;
    for (int i = 0; i < 8; ++i) {
        calls.push_back(std::async(std::launch::async, [&app, i] {
            return app.invoke("office_open_window", Json{{"kind", "xlsx"}, {"path", "/f" + std::to_string(i)}});
        }));
    }
    for (auto& call : calls) {
        const core::Result<Json> label = call.get();
        ASSERT_TRUE(label) << label.error();
        EXPECT_EQ(*label, "office-xlsx");
    }
    EXPECT_EQ(app.shell().window_labels().size(), 3u);
}

}  // namespace
