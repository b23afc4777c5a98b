// Elements and components through the dispatcher, with the two shapes of the component argument.
#include <gtest/gtest.h>

#include "core/uuid.h"
#include "handlers/content_test_support.h"

namespace {

using core::Json;

class Elements : public handlers_test::ContentTest {};

TEST_F(Elements, CreatedElementsAreNotListedWhichReadsImportedElements) {
    const Json one = call("create_element", {{"name", "Star"}, {"thumbnail", "s.png"}});
    const Json two = call("create_element", {{"name", "Star"}, {"thumbnail", ""}});
    EXPECT_TRUE(core::is_uuid(one["id"].get<std::string>()));
    EXPECT_NE(one["id"], two["id"]);
    EXPECT_EQ(count_of("elems"), 2);
    EXPECT_EQ(call("list_elements"), Json::array());
    exec("INSERT INTO element (id, data, inserted_at) VALUES ('e1', '{\"k\":1}', '2025-01-31 14:05:09.250');");
    const Json listed = call("list_elements");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["data"], "{\"k\":1}");
    EXPECT_EQ(listed[0]["inserted_at"], "2025-01-31T14:05:09.250");
}

TEST_F(Elements, TheComponentArgumentIsAnObjectOrAOneElementArray) {
    struct Case {
        Json component;
        const char* stored;  // nullptr: refused
        const char* error;
    };
    const Case cases[] = {
        {{{"id", "abc"}, {"extra", 1}}, "abc", nullptr},
        {Json::object(), "<null>", nullptr},
        {{{"id", nullptr}}, "<null>", nullptr},
        {Json::array({"xyz"}), "xyz", nullptr},
        {Json::array(), nullptr,
         "invalid args `component` for command `componennts`: invalid length 0, expected struct ComponentTable with 1 element"},
        {Json::array({"a", "b"}), nullptr,
         "invalid args `component` for command `componennts`: invalid length 2, expected struct ComponentTable with 1 element"},
        {"abc", nullptr, "invalid args `component` for command `componennts`: invalid type: string \"abc\", expected struct ComponentTable"},
        {{{"id", 5}}, nullptr, "invalid args `component` for command `componennts`: invalid type: integer `5`, expected a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.component.dump());
        exec("DELETE FROM components;");
        if (c.stored != nullptr) {
            EXPECT_EQ(call("componennts", {{"component", c.component}, {"pageId", "pg"}}), "SUCESS");
            EXPECT_EQ(text_of("SELECT id FROM components"), c.stored);
        } else {
            EXPECT_EQ(rejection("componennts", {{"component", c.component}}), c.error);
            EXPECT_EQ(count_of("components"), 0);
        }
    }
}

TEST_F(Elements, ComponentsAreReadByIdAndDeleted) {
    exec("INSERT INTO components (id) VALUES ('a'), ('a'), ('b'), (NULL);");
    EXPECT_EQ(call("get_components_by_ids", {{"ids", Json::array()}}), Json::array());
    EXPECT_EQ(call("get_components_by_ids", {{"ids", {"a", "a", "c"}}}).dump(), R"([{"id":"a"},{"id":"a"}])");
    EXPECT_EQ(call("delete_component", {{"componentId", "unknown"}}), "SUCCESS");
    EXPECT_EQ(call("delete_component", {{"componentId", "a"}}), "SUCCESS");
    EXPECT_EQ(count_of("components"), 2);
    fail_every("DELETE", "components");
    fail_every("INSERT", "components");
    fail_every("INSERT", "elems");
    EXPECT_EQ(call("delete_component", {{"componentId", "b"}}), "FAILURE");
    EXPECT_EQ(rejection("componennts", {{"component", {{"id", "z"}}}}), "Error saving new components: injected failure");
    EXPECT_EQ(rejection("create_element", {{"name", "n"}, {"thumbnail", "t"}}), "Error saving new element: injected failure");
}

}  // namespace
