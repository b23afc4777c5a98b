// The proctoring permission gate: before a proctored exam opens it checks that every capture
// permission the exam needs is granted, that the recorder works and that each chosen device
// really opens; only then may the exam start. One gate store serves the page; `ask` opens the
// gate and answers {ok, devices}. The dialog refreshes when it opens, when the window gains focus
// and every 4 seconds, and probes the chosen devices 350 ms after the choice settles.
import * as driver from "./proctoring.js";
import {
  PERMISSION_LABELS, canStart, defaultDevices, gateIntro, missingDeviceWarning, probeKey, probeText, requiredKinds,
  satisfied, screenNote,
} from "./screen_rules.js";

const REFRESH_MS = 4000;
export const PROBE_DELAY_MS = 350;
const ALL = { camera: true, microphone: true, screen: true };

// The gate store: one pending answer at a time; a second ask refuses the first.
export function createGateStore() {
  const listeners = new Set();
  const state = { open: false, examTitle: "", requirements: { ...ALL }, resolve: null };
  const changed = () => { for (const listener of listeners) listener(state); };
  return {
    state,
    subscribe(listener) { listeners.add(listener); return () => listeners.delete(listener); },
    ask(title, requirements = ALL) {
      if (state.resolve) {
        const previous = state.resolve;
        state.resolve = null;
        previous({ ok: false, devices: {} });
      }
      return new Promise((resolve) => {
        state.open = true;
        state.examTitle = String(title ?? "");
        state.requirements = { ...ALL, ...(requirements ?? {}) };
        state.resolve = resolve;
        changed();
      });
    },
    finish(result) {
      const resolve = state.resolve;
      state.open = false;
      state.resolve = null;
      changed();
      resolve?.(result);
    },
  };
}

// The device prober: a cache by kind and index, a generation counter, and the 350 ms wait that a
// new choice restarts, so only the settled choice is probed.
export function createProber({ probe = driver.probeDevice, delayMs = PROBE_DELAY_MS, onStatus } = {}) {
  const cache = new Map();
  let generation = 0;
  let timer = null;
  const statuses = { camera: null, microphone: null, screen: null };
  const publish = () => onStatus?.({ ...statuses });
  return {
    statuses,
    update(requirements, choice) {
      const wanted = [];
      for (const kind of ["camera", "microphone", "screen"]) {
        const index = choice?.[kind];
        if (!requirements?.[kind] || index === null || index === undefined) {
          statuses[kind] = null;
          continue;
        }
        const key = probeKey(kind, index);
        statuses[kind] = cache.has(key) ? cache.get(key) : "checking";
        if (!cache.has(key)) wanted.push([kind, index, key]);
      }
      publish();
      generation += 1;
      const mine = generation;
      clearTimeout(timer);
      if (!wanted.length) return;
      timer = setTimeout(() => {
        for (const [kind, index, key] of wanted) {
          Promise.resolve().then(() => probe(kind, index)).then(
            (answer) => (answer?.ok === true ? "ok" : (answer?.error || "Device could not be opened")),
            (error) => String(error?.message ?? error),
          ).then((result) => {
            cache.set(key, result);
            if (mine === generation) {
              statuses[kind] = result;
              publish();
            }
          });
        }
      }, delayMs);
    },
    clear() {
      clearTimeout(timer);
      generation += 1;
      cache.clear();
      for (const kind of Object.keys(statuses)) statuses[kind] = null;
    },
  };
}

// ---- Dialog ---------------------------------------------------------------------------------------

function el(doc, tag, { text, className, title } = {}) {
  const node = doc.createElement(tag);
  if (text !== undefined) node.textContent = text;
  if (className) node.className = className;
  if (title) node.title = title;
  return node;
}

const ROWS = {
  camera: ["Camera", "Records you during the exam (shown as a small picture-in-picture)."],
  microphone: ["Microphone", "Records room audio alongside the video."],
  screen: ["Screen recording", "Records everything on your screen while the exam is open."],
};
const SELECTORS = { camera: ["Camera", "cameras", "No camera found"], microphone: ["Microphone", "microphones", "No microphone found"], screen: ["Screen", "screens", "No screen found"] };

// Shows the gate whenever the store opens it, in `doc`; the commands come through `api` (the
// proctoring driver's wrappers unless a test hands others).
export function mountGate(store, { doc = globalThis.document, api = driver } = {}) {
  const view = {
    report: null, engine: null, lists: null, choice: {}, busy: null, refreshing: false, error: null,
  };
  let root = null;
  let interval = null;
  const onFocus = () => refresh();
  const prober = createProber({ probe: api.probeDevice, onStatus: () => render() });

  async function refresh() {
    if (!store.state.open) return;
    view.refreshing = true;
    render();
    try {
      const [report, engine] = await Promise.all([api.checkPermissions(), api.engineStatus()]);
      view.report = report;
      view.engine = engine;
      if (engine?.available) {
        try {
          const lists = await api.listDevices();
          if (!view.lists || JSON.stringify(view.lists) !== JSON.stringify(lists)) view.lists = lists;
        } catch {
          view.lists = view.lists ?? { cameras: [], microphones: [], screens: [] };
        }
        const before = JSON.stringify(view.choice);
        view.choice = defaultDevices(view.lists, { ...driver.rememberedDevices(), ...stripNulls(view.choice) });
        if (JSON.stringify(view.choice) !== before) prober.update(store.state.requirements, view.choice);
      }
    } catch (error) {
      view.engine = { available: false, bundled: false, error: String(error?.message ?? error) };
    }
    view.refreshing = false;
    render();
  }

  function open() {
    Object.assign(view, { report: null, engine: null, lists: null, choice: {}, busy: null, refreshing: false });
    prober.clear();
    root = el(doc, "div", { className: "dialog gate" });
    root.id = "proctor-gate";
    root.setAttribute("role", "dialog");
    doc.body.appendChild(root);
    globalThis.window?.addEventListener?.("focus", onFocus);
    interval = setInterval(refresh, REFRESH_MS);
    refresh();
  }

  function close() {
    clearInterval(interval);
    globalThis.window?.removeEventListener?.("focus", onFocus);
    prober.clear();
    root?.remove();
    root = null;
  }

  function render() {
    if (!root) return;
    const requirements = store.state.requirements;
    const kinds = requiredKinds(requirements);
    root.replaceChildren();
    root.append(el(doc, "h2", { text: `Before you start “${store.state.examTitle}”` }), el(doc, "p", { text: gateIntro(requirements) }));
    const platform = view.report?.platform;
    if (!view.report) {
      const text = view.refreshing ? "Checking permissions…"
        : (view.engine?.error ? `Could not read permission state: ${view.engine.error}.` : "Could not read permission state.");
      root.append(el(doc, "p", { text, className: "gate-status" }));
    } else {
      for (const kind of kinds) {
        const state = view.report[kind];
        const label = PERMISSION_LABELS[state] ?? { text: String(state ?? ""), colour: "grey" };
        const row = el(doc, "div", { className: "gate-row" });
        row.dataset.kind = kind;
        row.append(el(doc, "strong", { text: ROWS[kind][0] }), el(doc, "span", { text: ROWS[kind][1] }),
          el(doc, "span", { text: label.text, className: `badge ${label.colour}` }));
        if (state === "notDetermined") {
          const allow = el(doc, "button", { text: "Allow" });
          allow.disabled = view.busy === kind;
          allow.onclick = async () => {
            view.busy = kind;
            render();
            await api.requestPermission(kind).catch(() => {});
            await refresh();
            view.busy = null;
            render();
          };
          row.append(allow);
        }
        if (!satisfied(state)) {
          const settings = el(doc, "button", { text: "Open system settings" });
          settings.onclick = () => api.openPermissionSettings(kind).catch(() => {});
          row.append(settings);
        }
        const note = kind === "screen" ? screenNote(platform, state) : null;
        if (note) row.append(el(doc, "p", { text: note, className: "note" }));
        root.append(row);
      }
    }
    if (view.engine?.available && view.lists) {
      root.append(el(doc, "h3", { text: "Choose what to record from" }),
        el(doc, "p", { text: "These devices are recorded for the whole exam. Pick your built-in camera and microphone unless your teacher told you otherwise." }));
      for (const kind of kinds) {
        const [label, listKey, none] = SELECTORS[kind];
        const devices = view.lists[listKey] ?? [];
        const select = el(doc, "select");
        select.name = kind;
        if (!devices.length) select.append(el(doc, "option", { text: none }));
        for (const device of devices) {
          const option = el(doc, "option", { text: String(device.name ?? device.index) });
          option.value = String(device.index);
          option.selected = String(view.choice[kind]) === String(device.index);
          select.append(option);
        }
        select.onchange = () => {
          view.choice = { ...view.choice, [kind]: select.value };
          prober.update(requirements, view.choice);
          render();
        };
        const status = prober.statuses[kind];
        const line = el(doc, "p", { text: probeText(status), className: "probe", title: status && status !== "ok" && status !== "checking" ? String(status) : undefined });
        line.dataset.kind = kind;
        const field = el(doc, "label", { text: label });
        field.append(select);
        root.append(field, line);
      }
      const warning = missingDeviceWarning(requirements, view.lists, view.choice, platform);
      if (warning) root.append(el(doc, "p", { text: warning, className: "warning" }));
    }
    const engine = view.engine;
    const recorder = el(doc, "div", { className: "gate-row" });
    recorder.append(el(doc, "strong", { text: "Recorder" }));
    if (engine?.available) {
      recorder.append(el(doc, "span", { text: `Ready · H.265 (${engine.encoder ?? ""})` }),
        el(doc, "span", { text: "Screen and camera are stitched into one compressed video and uploaded in the background." }));
    } else if (engine) {
      recorder.append(el(doc, "span", { text: "Unavailable" }), el(doc, "span", { text: engine.error || "The recorder could not be started." }));
    }
    root.append(recorder);
    const note = el(doc, "p", { className: "note", text: "Switching away from Duzive, hiding the window, stopping the recording or losing permissions during the exam is logged and shown to your teacher." });
    if (engine?.available) {
      note.append(doc.createTextNode(` ${engine.bundled ? "Recorder: built in" : "Recorder: system"} · ${engine.encoder ?? ""} `));
      const logs = el(doc, "a", { text: "open recorder logs" });
      logs.href = "#";
      logs.onclick = (event) => { event.preventDefault(); api.openRecorderLogs().catch(() => {}); };
      note.append(logs);
    }
    root.append(note);
    const ready = canStart({ requirements, report: view.report, engine, lists: view.lists, choice: view.choice, probes: prober.statuses, refreshing: view.refreshing });
    const buttons = el(doc, "div", { className: "buttons" });
    const recheck = el(doc, "button", { text: "Re-check" });
    recheck.disabled = view.refreshing;
    recheck.onclick = () => { prober.clear(); view.choice = {}; refresh(); };
    const cancel = el(doc, "button", { text: "Cancel" });
    cancel.onclick = () => store.finish({ ok: false, devices: {} });
    const start = el(doc, "button", { text: "Start exam", className: "primary" });
    start.id = "gate-start";
    start.disabled = !ready;
    if (!ready) start.title = "Grant every permission and pick devices that pass the check";
    start.onclick = () => store.finish({ ok: true, devices: { ...view.choice } });
    buttons.append(recheck, cancel, start);
    root.append(buttons);
  }

  store.subscribe((state) => {
    if (state.open && !root) open();
    else if (!state.open && root) close();
    else render();
  });
}

function stripNulls(choice) {
  return Object.fromEntries(Object.entries(choice ?? {}).filter(([, v]) => v !== null && v !== undefined));
}

// The opener the proctoring driver's ensureProctoringReady takes: answers the devices or null.
export function gateOpener(store) {
  return async (title, requirements) => {
    const answer = await store.ask(title, requirements);
    return answer.ok ? answer.devices : null;
  };
}
