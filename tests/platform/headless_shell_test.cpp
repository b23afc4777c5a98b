// The headless shell: windows as records, events to and from pages, the UI thread, commands from
// pages, the path service and the managed-state registry.
#include "platform/headless_shell.h"

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/runtime.h"
#include "platform/command_message.h"

namespace {

using platform::HeadlessShell;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::WindowOptions;

// The value a promise gets, waiting at most 30 s for it.
platform::ReplyValue await_reply(std::promise<platform::ReplyValue>& promise) {
    // A promise gives out its future once, so this can be called a single time per promise.
    std::future<platform::ReplyValue> future = promise.get_future();
    // A reply that does not come turns into a failed value, so the test ends with a failed check
    // instead of hanging.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {false, "no reply"};
    return future.get();
}

WindowOptions window_options(bool visible, bool focus = true) {
    WindowOptions options;
    options.url = "index.html";
    options.title = "Duzive";
    options.width = 1280;
    options.height = 800;
    options.visible = visible;
    options.focus = focus;
    return options;
}

class HeadlessShellTest : public ::testing::Test {
protected:
    core::Runtime runtime_;
    // The shell is built from the runtime, so runtime_ is declared first and, by the same order,
    // destroyed after the shell.
    HeadlessShell shell_{runtime_};
};

TEST_F(HeadlessShellTest, KeepsWindowsAsRecordsOfTheirState) {
    ASSERT_TRUE(shell_.create_window("main", window_options(false)));
    ASSERT_TRUE(shell_.create_window("splashscreen", window_options(true)));
    // Labels are unique: a second window under a used label is refused, and the visible options of
    // this attempt must not change the hidden record made first.
    EXPECT_EQ(shell_.create_window("main", window_options(true)).error(), "a window labelled `main` already exists");
    EXPECT_EQ(shell_.window_labels(), (std::vector<std::string>{"main", "splashscreen"}));

    auto main = shell_.window_state("main");
    ASSERT_TRUE(main);
    EXPECT_FALSE(main->visible);
    // The options ask for focus, which is the default of window_options, but a hidden window does
    // not get it. The visible splash screen does.
    EXPECT_FALSE(main->focused);
    EXPECT_EQ(main->size, (PhysicalSize{1280, 800}));
    EXPECT_TRUE(shell_.window_state("splashscreen")->focused);

    // Changes made off the UI thread are posted; a later query sees them, in order.
    shell_.show("main");
    shell_.focus("main");
    shell_.set_size("main", PhysicalSize{1024, 768});
    shell_.set_position("main", PhysicalPosition{-5, 40});
    shell_.evaluate_script("main", "window.ready()");
    shell_.close("splashscreen");
    shell_.show("nowhere");  // a window that does not exist: nothing happens

    // A query from this thread takes its turn behind the changes posted above, so no wait is
    // needed. The state was returned as a copy, which is why it is fetched again.
    main = shell_.window_state("main");
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->focused);
    EXPECT_EQ(main->size, (PhysicalSize{1024, 768}));
    EXPECT_EQ(main->position, (PhysicalPosition{-5, 40}));
    EXPECT_EQ(shell_.evaluated_scripts("main"), std::vector<std::string>{"window.ready()"});
    EXPECT_FALSE(shell_.has_window("splashscreen"));
    EXPECT_EQ(shell_.window_labels(), std::vector<std::string>{"main"});

    shell_.window("main").hide();
    EXPECT_FALSE(shell_.window("main").state()->visible);
    // Hiding a window takes its focus away as well. The calls here go through the handle from
    // window(), which acts on the same record as the shell's own methods.
    EXPECT_FALSE(shell_.window("main").state()->focused);
}

TEST_F(HeadlessShellTest, WindowsBehaveAsUnderAWindowManager) {
    platform::Monitor monitor{std::nullopt, 1920, 1080, 0, 0, 1.0};
    // The work area leaves out a strip of 30 pixels at the top of the monitor: 30 + 1050 = 1080.
    // This lets the checks below tell the work area from the whole monitor.
    monitor.work_y = 30;
    monitor.work_width = 1920;
    monitor.work_height = 1050;
    shell_.set_monitors({monitor});
    WindowOptions options = window_options(true);
    options.min_size = {{800, 600}};
    ASSERT_TRUE(shell_.create_window("main", options));
    shell_.set_position("main", {10, 20});

    // A size is taken on a later turn of the UI thread: a centre in the same turn uses it.
    shell_.run_on_ui_sync([&] {
        shell_.set_size("main", {1000, 700});
        shell_.center("main");
        // Inside this turn the record still shows the old size, although the centring already
        // reckons with the requested one.
        EXPECT_EQ(shell_.window_state("main")->size, (PhysicalSize{1280, 800}));
    });
    EXPECT_EQ(shell_.window_state("main")->size, (PhysicalSize{1000, 700}));
    // The centre is taken on the whole monitor: (1920 - 1000) / 2 = 460 and (1080 - 700) / 2 =
    // 190. The work area would have given 30 + (1050 - 700) / 2 = 205 for y, and the old size 1280
    // x 800 would have given (320, 140).
    EXPECT_EQ(shell_.window_state("main")->position, (PhysicalPosition{460, 190}));
    shell_.set_size("main", {300, 200});
    // A size below the minimum is raised to it, here from 300 x 200 to 800 x 600. This is also the
    // size the window must return to after being maximized and after fullscreen.
    EXPECT_EQ(shell_.window_state("main")->size, (PhysicalSize{800, 600}));

    // Maximized: the work area, and sizes and positions are ignored until it is unmaximized.
    shell_.maximize("main");
    shell_.set_size("main", {900, 650});
    shell_.set_position("main", {1, 2});
    platform::WindowState state = *shell_.window_state("main");
    EXPECT_TRUE(state.maximized);
    EXPECT_EQ(state.size, (PhysicalSize{1920, 1050}));
    EXPECT_EQ(state.position, (PhysicalPosition{0, 30}));
    // Unmaximizing brings back the size and position held before maximize(). The 900 x 650 and (1,
    // 2) asked for in between are dropped, not kept for later.
    shell_.unmaximize("main");
    state = *shell_.window_state("main");
    EXPECT_EQ(state.size, (PhysicalSize{800, 600}));
    EXPECT_EQ(state.position, (PhysicalPosition{460, 190}));

    // Fullscreen: the whole monitor, and back.
    shell_.set_fullscreen("main", true);
    shell_.set_size("main", {900, 650});
    // Fullscreen covers all 1080 rows where maximizing took 1050, and it ignores a requested size
    // in the same way.
    EXPECT_EQ(shell_.window_state("main")->size, (PhysicalSize{1920, 1080}));
    shell_.set_fullscreen("main", false);
    EXPECT_EQ(shell_.window_state("main")->size, (PhysicalSize{800, 600}));
}

TEST_F(HeadlessShellTest, AWindowWaitEndsWhenTheConditionHoldsTheWindowGoesOrTheDeadlinePasses) {
    ASSERT_TRUE(shell_.create_window("main", window_options(true)));
    const auto wide = [](const platform::WindowState& s) { return s.size.width == 1000; };
    // The window is 1280 wide and nothing changes it yet, so this wait runs its full 50 ms and
    // answers false.
    EXPECT_FALSE(shell_.wait_for_window("main", wide, std::chrono::milliseconds(50)));
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a change while the wait is on
        shell_.set_size("main", {1000, 700});
    });
    // The limit of 30 s is there for a failing run; the resize after about 100 ms is what should
    // end the wait.
    EXPECT_TRUE(shell_.wait_for_window("main", wide, std::chrono::seconds(30)));
    later.join();
    // On the UI thread it answers at once.
    EXPECT_TRUE(shell_.run_on_ui_sync([&] { return shell_.wait_for_window("main", wide, std::chrono::seconds(30)); }));
    std::thread closing([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        shell_.close("main");
    });
    // The condition can never hold, so it is the closing of the window that ends this wait early,
    // with false.
    EXPECT_FALSE(shell_.wait_for_window("main", [](const platform::WindowState&) { return false; }, std::chrono::seconds(30)));
    closing.join();
    // For a window that does not exist the answer is false, even with a condition that would
    // accept any state.
    EXPECT_FALSE(shell_.wait_for_window("nowhere", [](const platform::WindowState&) { return true; }, std::chrono::seconds(30)));
}

TEST_F(HeadlessShellTest, KeepsEmittedEventsWithTheirTargetInOrder) {
    // Emitted from a runtime task, as command bodies do.
    runtime_.spawn([this] {
        // The task is waited for with get(), so both events have been emitted before the list is
        // read below.
        shell_.emit("splash-complete", core::Json(nullptr));
        shell_.emit_to("main", "open-vrq-file", core::Json{{"path", "/tmp/a.vrq"}});
    }).get();

    const auto events = shell_.emitted();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, "splash-complete");
    // An event sent with emit() has no target, while emit_to() records the label it was meant for.
    EXPECT_FALSE(events[0].target);
    EXPECT_EQ(events[1].target, "main");
    EXPECT_EQ(events[1].payload["path"], "/tmp/a.vrq");
    // A timeout of zero still finds an event that has already been kept, so the wait looks at past
    // events before it waits for new ones.
    EXPECT_TRUE(shell_.wait_for_emitted("open-vrq-file", std::chrono::milliseconds(0)));

    shell_.clear_emitted();
    EXPECT_TRUE(shell_.emitted().empty());
    // The event may come before or after the wait below begins, and both orders must work. The
    // jthread joins by itself when the test ends, also when an ASSERT leaves early.
    std::jthread late([this] { shell_.emit("later", core::Json(1)); });
    const auto later = shell_.wait_for_emitted("later", std::chrono::seconds(10));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->payload, core::Json(1));
}

TEST_F(HeadlessShellTest, DeliversPageEventsToGlobalAndWindowListenersOnTheUiThread) {
    ASSERT_TRUE(shell_.create_window("main", window_options(true)));
    ASSERT_TRUE(shell_.create_window("splashscreen", window_options(true)));
    std::vector<std::string> heard;  // written on the UI thread only
    // This flag is atomic because it is written in listeners on the UI thread and read by the test
    // thread, unlike `heard`, which is read through a UI job.
    std::atomic<bool> off_ui_thread = false;
    auto record = [&](std::string who) {
        // `who` is captured by value because the parameter is gone once record() returns. The
        // other captures refer to locals of the test.
        return [&, who](const platform::PageEvent& event) {
            if (!shell_.on_ui_thread()) off_ui_thread = true;
            heard.push_back(who + ":" + event.window_label + ":" + event.payload);
        };
    };
    const auto global = shell_.listen("splashscreen-loaded", record("global"));
    shell_.listen_window("main", "splashscreen-loaded", record("main-only"));
    shell_.listen("other-event", record("other"));

    ASSERT_TRUE(shell_.emit_from_page("splashscreen", "splashscreen-loaded", "null"));
    ASSERT_TRUE(shell_.emit_from_page("main", "splashscreen-loaded", "{\"a\":1}"));
    shell_.run_on_ui_sync([] {});  // deliveries are posted: let these two land first
    shell_.unlisten(global);
    // The global listener is gone by now, so this event reaches the listener on `main` alone. The
    // handle kept from listen() is what unlisten() needs.
    ASSERT_TRUE(shell_.emit_from_page("main", "splashscreen-loaded", "2"));
    EXPECT_EQ(shell_.emit_from_page("gone", "splashscreen-loaded", "null").error(), "window gone not found");

    shell_.run_on_ui_sync([] {});  // let the posted deliveries run
    // An event from `splashscreen` does not reach the listener on `main`. For the first event from
    // `main` the global listener is called before the window's own. The listener for `other-event`
    // hears nothing.
    const std::vector<std::string> expected = {"global:splashscreen:null", "global:main:{\"a\":1}",
                                               "main-only:main:{\"a\":1}", "main-only:main:2"};
    // The list is read in a UI job, so the read cannot overlap with a listener that is writing to
    // it.
    EXPECT_EQ(shell_.run_on_ui_sync([&] { return heard; }), expected);
    EXPECT_FALSE(off_ui_thread);
}

TEST_F(HeadlessShellTest, RunsUiWorkOnItsOwnThreadWithoutDeadlockWhenAlreadyThere) {
    EXPECT_FALSE(shell_.on_ui_thread());
    const std::thread::id ui = shell_.run_on_ui_sync([] { return std::this_thread::get_id(); });
    EXPECT_NE(ui, std::this_thread::get_id());

    // A synchronous body on the UI thread that asks for UI work runs it at once.
    const int nested = shell_.run_on_ui_sync([this] {
        // If run_on_ui() posted its job instead of running it at once, the list would hold just
        // the 2 when the inner call looks, and the result would be 0. Run in place, the list is 1,
        // 2 and the result is 42. An inner run_on_ui_sync() that queued and waited would block its
        // own thread for good.
        std::vector<int> order;
        shell_.run_on_ui([&order] { order.push_back(1); });
        order.push_back(2);
        return shell_.run_on_ui_sync([&order] { return order.size() == 2 && order[0] == 1 ? 42 : 0; });
    });
    EXPECT_EQ(nested, 42);

    // An exception thrown in the job is carried over to the thread that called run_on_ui_sync().
    EXPECT_THROW(shell_.run_on_ui_sync([]() -> int { throw std::runtime_error("ui failed"); }), std::runtime_error);
    // The UI thread survives a failing job.
    EXPECT_EQ(shell_.run_on_ui_sync([] { return 7; }), 7);
}

TEST_F(HeadlessShellTest, HandsPageCallsToTheCommandHandlerOnTheUiThread) {
    ASSERT_TRUE(shell_.create_window("main", window_options(false)));
    std::promise<platform::ReplyValue> unhandled;
    // No handler has been set yet. The call is still accepted, because the window exists, and the
    // failure comes through the reply.
    ASSERT_TRUE(shell_.invoke_from_page("main", "anything", core::Json::object(),
                                        [&](platform::ReplyValue value) { unhandled.set_value(std::move(value)); }));
    const platform::ReplyValue first = await_reply(unhandled);
    EXPECT_FALSE(first.ok);
    // An error is sent as JSON too, so the text has quotes of its own inside the C++ string.
    EXPECT_EQ(first.json, "\"command anything not found\"");

    shell_.set_command_handler([this](platform::CommandMessage message, platform::Reply reply) {
        reply.resolve(core::Json{{"name", message.name},
                                 {"args", message.args},
                                 {"window", message.window.label()},
                                 {"on_ui", shell_.on_ui_thread()}});
        // Just the first answer goes out. If this one were sent as well, the callback would call
        // set_value() a second time on the same promise, which throws.
        reply.reject("second answer is dropped");
    });
    std::promise<platform::ReplyValue> handled;
    ASSERT_TRUE(shell_.invoke_from_page("main", "echo", core::Json{{"x", 1}},
                                        [&](platform::ReplyValue value) { handled.set_value(std::move(value)); }));
    const platform::ReplyValue second = await_reply(handled);
    EXPECT_TRUE(second.ok);
    // The text is compared as a whole, so the fields must come out in the order in which the
    // handler wrote them.
    EXPECT_EQ(second.json, R"({"name":"echo","args":{"x":1},"window":"main","on_ui":true})");

    // For an unknown window the error comes back from the call itself, in contrast to the unknown
    // command above, which is answered through the reply.
    EXPECT_EQ(shell_.invoke_from_page("nowhere", "echo", core::Json::object(), [](platform::ReplyValue) {}).error(),
              "window nowhere not found");
}

TEST(Reply, RejectsAValueThatCannotBeSerialisedWithTheSerialisersMessage) {
    std::vector<platform::ReplyValue> sent;
    platform::Reply reply([&](platform::ReplyValue value) { sent.push_back(std::move(value)); });
    // The byte 0xFF cannot occur in UTF-8, so serialising fails. `bad ` takes up indexes 0 to 3,
    // which puts the byte at index 4 in the message.
    reply.resolve(core::Json(std::string("bad \xff byte")));
    EXPECT_TRUE(reply.spent());
    // The failed attempt has used up the reply, so this valid value is dropped and the page gets
    // one answer, the error.
    reply.resolve(core::Json(1));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].ok);
    EXPECT_EQ(sent[0].json, "\"invalid UTF-8 byte at index 4: 0xFF\"");
}

TEST(ShellPaths, ResolveFromTheOverridesOrFail) {
    core::Runtime runtime;
    HeadlessShell bare(runtime);
    // Without an override the resource folder cannot be found and the call reports an error,
    // whereas the folder for temporary files is available without any configuration.
    EXPECT_EQ(bare.resource_dir().error(), "Failed to get resource directory");
    EXPECT_TRUE(bare.temp_dir());

    HeadlessShell configured(runtime, platform::PathOptions{"/data/here", "/res/there"});
    EXPECT_EQ(*configured.data_dir(), "/data/here");
    // The application handle must give the same folder as the shell it came from.
    EXPECT_EQ(*configured.app().data_dir(), "/data/here");
    EXPECT_EQ(*configured.resource_dir(), "/res/there");
}

struct Counter {
    int value = 0;
};
struct Flag {
    bool on = false;
};

TEST(StateRegistry, HoldsOneInstancePerTypeRegisteredOnce) {
    platform::StateRegistry states;
    EXPECT_EQ(states.get<Counter>(), nullptr);
    auto counter = std::make_shared<Counter>(Counter{3});
    EXPECT_TRUE(states.manage(counter));
    // The second instance of a type is refused, not swapped in: the checks below find the same
    // pointer as before and the value 3, not 9.
    EXPECT_FALSE(states.manage(std::make_shared<Counter>(Counter{9})));
    EXPECT_TRUE(states.emplace<Flag>(Flag{true}));
    EXPECT_EQ(states.get<Counter>(), counter);
    EXPECT_EQ(states.get<Counter>()->value, 3);
    EXPECT_TRUE(states.get<Flag>()->on);
    // The count is of types held: one Counter and one Flag, with the refused Counter left out.
    EXPECT_EQ(states.size(), 2u);
}

// Made on first use: however many callers arrive at once, one instance is made and all get it.
struct Made {
    // Each construction from these arguments raises the counter, which is how the test tells one
    // instance from several. It is atomic because constructors could run on several threads if the
    // registry let them.
    explicit Made(std::atomic<int>& count, int given) : value(given) { ++count; }
    int value;
};

TEST(StateRegistry, GetOrEmplaceMakesOneInstanceForCallersAtTheSameMoment) {
    platform::StateRegistry states;
    std::atomic<int> made{0};
    std::atomic<bool> go{false};
    std::vector<std::future<std::shared_ptr<Made>>> callers;
    for (int i = 0; i < 16; ++i) {
        // std::launch::async gives each caller a thread of its own; deferred calls would run one
        // after another inside get() and prove nothing. `i` is captured by value because the loop
        // goes on changing it.
        callers.push_back(std::async(std::launch::async, [&, i] {
            while (!go.load()) std::this_thread::yield();
            return states.get_or_emplace<Made>(made, i);
        }));
    }
    // The callers spin until this flag is set, so they ask for the instance as close together as
    // possible.
    go = true;
    // Any of the 16 callers may be the one whose number is used, so the others are compared with
    // this pointer and not with a fixed value.
    const std::shared_ptr<Made> first = callers[0].get();
    for (size_t i = 1; i < callers.size(); ++i) EXPECT_EQ(callers[i].get(), first);
    EXPECT_EQ(made.load(), 1);
    EXPECT_EQ(states.get<Made>(), first);
    // The type is held already, so the 99 is ignored, no constructor runs and the stored instance
    // comes back.
    EXPECT_EQ(states.get_or_emplace<Made>(made, 99)->value, first->value);
    EXPECT_EQ(made.load(), 1);
    EXPECT_EQ(states.size(), 1u);
}

}  // namespace

namespace {

// A second launch can hand over documents, or ask for the window, while the app is still starting
// (the single instance is registered before the store opens): nothing of it is lost.
TEST(HeadlessShellStartup, RequestsBeforeTheHandlersAreInstalledReachThemLater) {
    core::Runtime runtime;
    platform::HeadlessShell shell(runtime);
    // No handler is installed yet, so these requests have to be kept by the shell until one is.
    shell.open_documents({"/a.vrq"});
    shell.open_documents({"/b.vrq", "/c.vrq"});
    shell.activate();

    std::vector<std::vector<std::string>> opened;
    int activations = 0;
    shell.on_open_documents([&](const std::vector<std::string>& documents) { opened.push_back(documents); });
    shell.on_activate([&] { ++activations; });
    // The lists arrive in the order of the calls and are not merged: two requests give two
    // entries, the second with two documents. They are checked without waiting, so installing the
    // handler must deliver them before it returns.
    EXPECT_EQ(opened, (std::vector<std::vector<std::string>>{{"/a.vrq"}, {"/b.vrq", "/c.vrq"}}));
    EXPECT_EQ(activations, 1);

    // Once installed, each request reaches its handler once, at once.
    shell.open_documents({"/d.vrq"});
    shell.activate();
    // Two kept requests and one direct one make three. A kept request that was delivered again
    // would raise the count.
    EXPECT_EQ(opened.size(), 3u);
    EXPECT_EQ(activations, 2);
}

}  // namespace
