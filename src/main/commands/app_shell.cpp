// The app shell's commands: windows and screens, notifications and tasks, screen time, the
// language, temp files, opening things outside the app, and the shell's own commands (quitting,
// showing the main window, new instances), in list order.
#include <memory>

#include <nlohmann/json.hpp>

#include "handlers/app_data/app_data_dir.h"
#include "handlers/desktop_open/desktop_open.h"
#include "handlers/kill_server/kill_server.h"
#include "handlers/language/user_language.h"
#include "handlers/media/media.h"
#include "handlers/notifications/notification_poll.h"
#include "handlers/notifications/notifications.h"
#include "handlers/notifications/reminder_tasks.h"
#include "handlers/notifications/task_notifications.h"
#include "handlers/organizer/organizer_tasks.h"
#include "handlers/screen_time/screen_time.h"
#include "handlers/screens/maximize.h"
#include "handlers/screens/screens.h"
#include "handlers/screens/window_commands.h"
#include "handlers/temp_files/temp_files.h"
#include "main/app_menu.h"
#include "main/command_binder.h"
#include "main/commands/owner_tables.h"
#include "main/splash.h"
#include "main/window_instances.h"

namespace app {
namespace {

namespace media = handlers::media;
namespace notifications = handlers::notifications;
namespace screens = handlers::screens;

// get_screen_time (managed states `state`, `windowState`): counts a minute while the main window
// has focus; the flag is read under the screen-time record's lock (record first, flag second).
core::Json get_screen_time(platform::AppHandle app, std::shared_ptr<handlers::screen_time::ScreenTimeState> state,
                           std::shared_ptr<WindowFocusState> window_state) {
    // The lookup of the data directory can fail, and `dir` then holds an error instead of a path.
    // The failure is not returned to the caller: the next statement tests `dir` and turns an error
    // into an empty optional, so the count still runs and `count_screen_time` is told that there
    // is no directory. Keep that test before `*dir`, because the path may only be read from a
    // successful result.
    const core::Result<std::filesystem::path> dir = app.data_dir();
    // Focus is passed as a callback and not as a ready bool, so that `count_screen_time` can read
    // it while it holds its own lock; a value taken here would be older than the record it is
    // applied to. The lambda captures the `window_state` parameter by reference, so it may only
    // run before this function returns. Storing it, or handing it to a thread that outlives the
    // call, would leave a dangling reference. Both shared pointers are dereferenced without a null
    // check, so the managed states must exist when the command runs.
    return handlers::screen_time::count_screen_time(*state, dir ? std::optional(*dir) : std::nullopt, [&window_state] {
        // This is the inner of the two locks. Code that holds this mutex and then asks for the
        // screen-time record could deadlock: one thread would hold the record and wait for the
        // flag, while the other held the flag and waited for the record. The guard lives until the
        // lambda ends, so the flag is copied into the return value before the mutex is released.
        const std::lock_guard lock(window_state->mutex);
        return window_state->focused;
    });
}

}  // namespace

// Builds a fresh vector on each call and keeps no state of its own. `get_screen_time` has internal
// linkage, so other source files can't name it; its address leaves this file through the entry
// made here. The functions written without a namespace, such as `quit_app` and
// `create_new_instance`, are found in `app` itself, while the rest come from `handlers`.
// `notifications::` is an alias of `handlers::notifications::`, so the two spellings in the table
// reach the same namespace.
std::vector<CommandEntry> app_shell_commands() {
    // The function is a template argument, then come its command name and the names of its
    // arguments. A function pointer carries no parameter names, so the strings have to supply
    // them, in parameter order. `get_screen_time` shows the pattern: it takes `app`, `state` and
    // `window_state`, and the entry lists "state" and "windowState". The app handle is left out,
    // and the names are in camel case. An entry without names can therefore still belong to a
    // function that takes the handle. "state" doesn't tell which managed type is meant; the
    // function's signature does.
    return {
        command<&create_new_instance>("create_new_instance"),
        command<&handlers::desktop_open::open_duzivecode_app>("open_duzivecode_app"),
        command<&handlers::desktop_open::open_duzivefilm_app>("open_duzivefilm_app"),
        command<&handlers::notifications::check_notifications>("check_notifications", "licenseKey", "userType", "lastCheck"),
        command<&notifications::send_notification>("send_notification", "title", "body", "sound"),
        command<&screens::close_window>("close_window"),
        command<&quit_app>("quit_app"),
        command<&handlers::desktop_open::open_url>("open_url", "url"),
        command<&get_screen_time>("get_screen_time", "state", "windowState"),
        command<&handlers::screen_time::update_screen_time>("update_screen_time", "state"),
        command<&handlers::notifications::add_task>("add_task", "id", "description", "dueDate", "reminder", "state"),
        command<&handlers::notifications::remove_task>("remove_task", "id", "state"),
        command<&handlers::kill_server::kill_server>("kill_server"),
        command<&handlers::app_data::get_app_data_dir>("get_app_data_dir"),
        command<&media::list_audio_files>("list_audio_files", "directory"),
        command<&notifications::show_notification>("show_notification", "title", "body"),
        command<&media::check_media_permissions>("check_media_permissions"),
        command<&media::request_media_permissions>("request_media_permissions"),
        command<&handlers::temp_files::get_temp_file_path>("get_temp_file_path", "prefix", "extension"),
        command<&handlers::temp_files::write_temp_file>("write_temp_file", "path", "content"),
        command<&handlers::temp_files::cleanup_temp_files>("cleanup_temp_files"),
        command<&handlers::temp_files::read_temp_file>("read_temp_file", "path"),
        command<&handlers::temp_files::delete_temp_file>("delete_temp_file", "path"),
        command<&handlers::temp_files::combine_files>("combine_files", "sourcePaths", "targetPath"),
        command<&screens::maximize_window>("maximize_window", "state"),
        command<&screens::minimize_window>("minimize_window"),
        command<&screens::test_window_controls>("test_window_controls"),
        command<&screens::set_window_to_optimal_screen_size>("set_window_to_optimal_screen_size"),
        command<&handlers::organizer::get_organizer_tasks>("get_organizer_tasks"),
        command<&handlers::organizer::save_organizer_tasks>("save_organizer_tasks", "tasks"),
        command<&handlers::notifications::schedule_task_notification>("schedule_task_notification", "taskId", "title", "description", "scheduledTime", "soundFile"),
        command<&handlers::notifications::cancel_task_notification>("cancel_task_notification", "notificationId"),
        command<&notifications::play_notification_sound>("play_notification_sound", "soundFile"),
        command<&screens::get_screen_size>("get_screen_size"),
        command<&screens::optimize_window_for_screen>("optimize_window_for_screen"),
        command<&screens::toggle_window_mode>("toggle_window_mode"),
        command<&screens::adjust_ui_scale>("adjust_ui_scale", "scaleFactor"),
        command<&screens::detect_screen_type>("detect_screen_type"),
        command<&screens::force_fullscreen_toggle>("force_fullscreen_toggle"),
        command<&screens::get_window_state>("get_window_state"),
        command<&screens::reset_window_to_default>("reset_window_to_default"),
        command<&screens::force_show_main_window>("force_show_main_window"),
        command<&show_main_window_when_ready>("show_main_window_when_ready"),
        command<&screens::check_main_window_visible>("check_main_window_visible"),
        command<&show_main_window_from_taskbar>("show_main_window_from_taskbar"),
        command<&handlers::language::get_user_language>("get_user_language"),
        command<&handlers::language::set_user_language>("set_user_language", "language"),
    };
}

}  // namespace app
