// The main page: shows that the app is ready, and asks for the main window to be revealed once the
// native side says the splash has been shown long enough. It tells the native side when it has
// loaded, and when its first frame after the reveal is on screen, so that the loading window only
// goes away once there is something to see. A project file (.vrq) that the desktop or a second
// launch hands to the app arrives as "open-vrq-file": it is imported and kept as a project.
// The exam notification poller, the notification center and the exam reminders start with the
// page, and so do the AI-app activity pill (which, in the main window, answers AI apps' requests)
// and the Connect AI apps panel with its menu row.
import { emit, invoke, listen } from "./bridge.js";
import { startExamNotificationPolling } from "./exam/exam_notifications.js";
import { startNotificationPolling } from "./exam/notification_center.js";
import { startReminders } from "./exam/reminders.js";
import { McpActivity } from "./mcp/activity.js";
import { ConnectAiAppsPanel, ConnectAiAppsRow } from "./mcp/panel.js";
import { version } from "./version.js";

document.getElementById("version").textContent = version;

invoke("get_app_data_dir")
  .then((dir) => { document.getElementById("data-dir").textContent = dir; })
  .catch((error) => { document.getElementById("data-dir").textContent = `unavailable (${error})`; });

// Two animation frames: the first is drawn, the second is scheduled after it reached the screen.
const afterNextPaint = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));

listen("splash-complete", async () => {
  try {
    await invoke("show_main_window_when_ready");
  } catch {
    await invoke("force_show_main_window").catch(() => {});
  }
  await afterNextPaint();
  emit("main-window-painted");
});

listen("open-vrq-file", async ({ payload }) => {
  const status = document.getElementById("opened-project");
  status.hidden = false;
  try {
    const project = await invoke("handle_vrq_file_open", { filePath: payload });
    const state = project.editor_state;
    await invoke("projects", {
      projectId: project.project_id,
      name: project.project_name,
      sheet: state === null || state === undefined ? null : JSON.stringify(state),
    });
    status.textContent = `Opened ${project.project_name}`;
  } catch (error) {
    status.textContent = `Could not open ${payload}: ${error}`;
  }
});

startExamNotificationPolling();
startNotificationPolling();
startReminders(document.getElementById("exam-reminders"));

const mcpPanel = new ConnectAiAppsPanel();
document.body.append(mcpPanel.root);
McpActivity({ openPanel: () => mcpPanel.open() });
// The AI services menu: its Connect AI apps row reads the server's state while the menu is open.
const aiMenu = document.getElementById("ai-services");
const connectRow = ConnectAiAppsRow();
aiMenu.append(connectRow.row);
aiMenu.addEventListener("toggle", () => { if (aiMenu.open) connectRow.start(); else connectRow.stop(); });
connectRow.row.addEventListener("click", () => { aiMenu.open = false; });

emit("main-page-loaded");
