/*
 * Makes the application and its data folder on the first call, hands the same one to later
 * callers, and leaves its end to the at_finish hook.
 */
#include "bench_app.h"

#include <utility>

#include "bench_main.h"
#include "main/headless_app.h"

namespace bench {

app::HeadlessApp& headless_app(const std::function<void(app::HeadlessApp&)>& setup) {
    static TempFolder* folder = nullptr;
    static app::HeadlessApp* made = nullptr;
    if (made == nullptr) {
        folder = new TempFolder();
        app::HeadlessAppOptions options;
        options.data_dir = folder->path() / "data";
        made = new app::HeadlessApp(std::move(options));
        if (setup) setup(*made);
        // The application goes before the folder, since its data lies in there.
        at_finish([] {
            delete made;
            delete folder;
        });
    }
    return *made;
}

}  // namespace bench
