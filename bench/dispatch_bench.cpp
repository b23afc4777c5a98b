// Dispatching a trivial command in process: the text a page posts goes through reading,
// admission, the dispatcher and the command's body to the reply's text, as the bridge does it,
// without a page. Anchor: parsing and serialising the same message with nlohmann alone. A second
// figure makes the same call through the headless shell, which hands it to the shell's UI thread
// and waits for the reply, as the invoke tool does.
#include <string>
#include <utility>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench_app.h"
#include "bench_main.h"
#include "main/dispatcher.h"
#include "main/headless_app.h"
#include "main/shell_config.h"
#include "platform/bridge_admission.h"
#include "platform/command_message.h"

namespace {

constexpr std::string_view kOwnPage = "dozezaviv://localhost/index.html";
const std::string kKey(64, 'a');
const std::string kMessage =
    R"({"kind":"invoke","cmd":"get_app_data_dir","args":{},"callback":7,"key":")" + kKey + R"("})";


void BM_ParseAndDumpJson(benchmark::State& state) {
    for (auto _ : state) {
        const nlohmann::json message = nlohmann::json::parse(kMessage);
        std::string text = message.dump();
        benchmark::DoNotOptimize(text);
    }
}

// From the posted text to the reply's text, on this thread.
void BM_DispatchTrivialCommand(benchmark::State& state) {
    app::HeadlessApp& application = bench::headless_app();
    const platform::AdmissionPolicy policy = platform::make_admission_policy(kKey, {}, app::window_roles());
    const auto call = [&]() -> std::string {
        core::Result<platform::BridgeMessage> message = platform::parse_bridge_message(kMessage);
        if (!message) return "unreadable: " + message.error();
        if (const platform::Admission admission = platform::admit(*message, kOwnPage, "main", policy); !admission.accepted) {
            return "refused: " + std::string(admission.reason);
        }
        std::string reply_text;
        platform::Reply reply([&reply_text](platform::ReplyValue value) { reply_text = std::move(value.json); });
        application.dispatcher().dispatch(
            platform::CommandMessage{std::move(message->cmd), std::move(message->args),
                                     platform::Window(application.shell(), "main")},
            std::move(reply));
        return reply_text;
    };
    const std::string expected = nlohmann::json(application.data_dir().string()).dump();
    if (const std::string first = call(); first != expected) {
        state.SkipWithError(("unexpected reply " + first).c_str());
        return;
    }
    for (auto _ : state) {
        std::string reply_text = call();
        benchmark::DoNotOptimize(reply_text);
    }
}

// The same call through the headless shell's UI thread.
void BM_InvokeThroughHeadlessShell(benchmark::State& state) {
    app::HeadlessApp& application = bench::headless_app();
    if (auto first = application.invoke("get_app_data_dir", nlohmann::json::object()); !first) {
        state.SkipWithError(first.error().c_str());
        return;
    }
    for (auto _ : state) {
        core::Result<core::Json> reply = application.invoke("get_app_data_dir", nlohmann::json::object());
        benchmark::DoNotOptimize(reply);
    }
}

}  // namespace

BENCHMARK(BM_ParseAndDumpJson);
BENCHMARK(BM_DispatchTrivialCommand);
BENCHMARK(BM_InvokeThroughHeadlessShell);
DZ_BENCH_ANCHOR(BM_DispatchTrivialCommand, BM_ParseAndDumpJson);
DZ_BENCH_ANCHOR(BM_InvokeThroughHeadlessShell, BM_ParseAndDumpJson);
