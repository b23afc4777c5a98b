// The main page: shows that the app is ready, and asks for the main window to be revealed once the
// native side says the splash has been shown long enough.
import { invoke, listen } from "./bridge.js";
import { version } from "./version.js";

document.getElementById("version").textContent = version;

invoke("get_app_data_dir")
  .then((dir) => { document.getElementById("data-dir").textContent = dir; })
  .catch((error) => { document.getElementById("data-dir").textContent = `unavailable (${error})`; });

listen("splash-complete", () => {
  invoke("show_main_window_when_ready").catch(() => invoke("force_show_main_window").catch(() => {}));
});
