// The application without a display (see headless_app.h).
#include "main/headless_app.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "db/store.h"
#include "main/feature_wiring.h"
#include "main/product_hooks.h"
#include "main/shell_config.h"

namespace app {
namespace {

// A folder that cannot be created shows later, as the failure of whatever needs it.
std::filesystem::path created_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

}  // namespace

// Opens and migrates the store under `data_dir`, wires the features on its start-up pool with
// `services`, and fills the process-wide pool, as start-up and the setup hook do.
void open_app_store(platform::Shell& shell, const std::filesystem::path& data_dir, const FeatureServices& services) {
    auto pool = db::open_startup_store(data_dir, [](std::string_view) {});
    if (!pool) throw std::runtime_error(pool.error());
    wire_features(shell, std::move(*pool), services);
    db::StoreOptions options;
    options.data_dir = [data_dir] { return core::Result<std::filesystem::path>(data_dir); };
    if (auto ready = db::init_database(options); !ready) throw std::runtime_error(ready.error());
}

HeadlessApp::HeadlessApp(HeadlessAppOptions options)
    : data_dir_(created_dir(options.data_dir)),
      runtime_(options.runtime),
      shell_(runtime_, platform::PathOptions{data_dir_, options.resource_dir}),
      dispatcher_(options.commands ? std::move(*options.commands) : product_commands(), runtime_) {
    // The features are wired before the dispatcher is installed. The store comes first.
    open_app_store(shell_, data_dir_, options.services ? *options.services : headless_services());
    shell_.states().manage<OwnerHooks>(
        std::make_shared<OwnerHooks>(options.hooks ? std::move(*options.hooks) : product_owner_hooks()));
    shell_.set_command_handler([this](platform::CommandMessage message, platform::Reply reply) {
        dispatcher_.dispatch(std::move(message), std::move(reply));
    });
    create_start_windows(shell_);
}

HeadlessApp::~HeadlessApp() { runtime_.shutdown(); }

core::Result<core::Json> HeadlessApp::invoke(std::string name, core::Json args, const std::string& label,
                                             std::chrono::milliseconds timeout) {
    if (shell_.on_ui_thread()) return core::fail("invoke cannot wait for a reply on the UI thread");
    struct Pending {
        std::mutex mutex;
        std::condition_variable arrived;
        std::optional<platform::ReplyValue> reply;
    };
    auto pending = std::make_shared<Pending>();
    const std::string command = name;
    core::Result<void> sent = shell_.invoke_from_page(label, std::move(name), std::move(args),
                                                      [pending](platform::ReplyValue value) {
                                                          const std::lock_guard lock(pending->mutex);
                                                          pending->reply = std::move(value);
                                                          pending->arrived.notify_all();
                                                      });
    if (!sent) return core::fail(sent.error());

    std::unique_lock lock(pending->mutex);
    if (!pending->arrived.wait_for(lock, timeout, [&] { return pending->reply.has_value(); })) {
        return core::fail("no reply to " + command + " within " + std::to_string(timeout.count()) + " ms");
    }
    core::Result<core::Json> value = core::parse_json(pending->reply->json);
    if (!value) return core::fail("unreadable reply to " + command + ": " + value.error());
    if (pending->reply->ok) return value;
    if (!value->is_string()) return core::fail(value->dump());
    return core::fail(value->get<std::string>());
}

}  // namespace app
