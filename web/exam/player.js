// The recording player teachers see beside a proctored hand-in: the uploaded parts of the
// recording in a video element, a timeline of the moments that matter (leaving the app, recorder
// trouble) that seeks into the right part, and, when this system cannot play H.265, buttons that
// open each part in the system's player. Every text from the bundle goes in as text.
import { invoke } from "../bridge.js";
import { downloadAddress, keptAccountKey } from "./backend.js";
import { downloadAttachment } from "./exam_client.js";
import {
  canPlayHevc, formatDuration, hevcNotice, parseBundle, seekTarget, sizeMegabytes, timelineRows,
} from "./screen_rules.js";

let hevcPlayable = null;

function el(doc, tag, text, className) {
  const node = doc.createElement(tag);
  if (text !== undefined) node.textContent = text;
  if (className) node.className = className;
  return node;
}

const platformName = () => (/linux/i.test(globalThis.navigator?.platform ?? "") ? "linux" : "other");

const refText = (ref) => (ref && typeof ref === "object" ? JSON.stringify(ref) : String(ref ?? ""));

// Writes a downloaded part to a temporary ".mp4" file and opens it with the system's player. The
// name comes from our own temp-file path, never from the recording's name, so a backend name
// picks neither the folder nor the program that opens it.
export async function openInSystemPlayer(recording) {
  const { bytes } = await downloadAttachment(refText(recording.ref));
  const path = await invoke("get_temp_file_path", { prefix: "exam_recording", extension: "mp4" });
  await invoke("write_temp_file", { path, content: Array.from(bytes) });
  await invoke("open_file", { path });
  return path;
}

// Builds the player for a bundle (object or JSON text); null when there is nothing to show.
export function createPlayer(input, { doc = globalThis.document, compact = false } = {}) {
  const bundle = parseBundle(input);
  if (!bundle) return null;
  const recordings = bundle.recordings;
  const count = recordings.length;
  const root = el(doc, "section", undefined, compact ? "player compact" : "player");
  root.dataset.role = "proctoring-player";
  const key = keptAccountKey();
  const urls = recordings.map((r) => {
    try {
      return downloadAddress(refText(r.ref), key);
    } catch {
      return "";
    }
  });

  const header = el(doc, "header");
  header.append(el(doc, "strong", count > 1 ? "Proctoring recording · " : "Proctoring recording"));
  const partLabel = el(doc, "span");
  header.append(partLabel);
  const lost = Number(bundle.focus_lost_count ?? 0);
  let away = `Left the app ${lost}×`;
  if (bundle.total_focus_lost_seconds !== undefined && bundle.total_focus_lost_seconds !== null) {
    away += ` · ${formatDuration(bundle.total_focus_lost_seconds)} away`;
  }
  header.append(el(doc, "span", away, lost > 0 ? "amber" : ""));
  root.append(header);

  const body = el(doc, "div", undefined, "player-body");
  root.append(body);
  let current = 0;
  let video = null;
  let playbackError = null;

  function showNotice() {
    body.replaceChildren();
    const notice = el(doc, "div", undefined, "notice");
    notice.dataset.role = "hevc-notice";
    notice.append(el(doc, "p", hevcNotice(playbackError, platformName())), el(doc, "p", "Open it in your system player instead."));
    const error = el(doc, "p", "", "error");
    recordings.forEach((recording, i) => {
      const size = sizeMegabytes(recording.file_size);
      const button = el(doc, "button", `Open part ${recording.segment ?? i + 1}${size ? ` · ${size} MB` : ""}`);
      button.onclick = () => openInSystemPlayer(recording).catch((e) => { error.textContent = String(e?.message ?? e); });
      notice.append(button);
    });
    notice.append(error);
    body.append(notice);
    video = null;
  }

  function select(part, position = 0, play = false) {
    if (!video) return;
    current = part;
    if (count > 1) partLabel.textContent = `part ${part + 1} of ${count}`;
    const seek = () => {
      video.currentTime = position;
      if (play) video.play?.()?.catch?.(() => {});
    };
    if (video.dataset.part !== String(part)) {
      video.dataset.part = String(part);
      video.src = urls[part];
      video.addEventListener("loadedmetadata", seek, { once: true });
      video.load?.();
    } else {
      seek();
    }
    root.dataset.part = String(part);
    root.dataset.position = String(position);
  }

  function showVideo() {
    body.replaceChildren();
    video = el(doc, "video");
    video.controls = true;
    video.playsInline = true;
    video.preload = "metadata";
    video.addEventListener("ended", () => {
      if (current + 1 < count) select(current + 1, 0, true);
    });
    video.addEventListener("error", () => {
      playbackError = "the video codec is not supported by this system";
      showNotice();
    });
    body.append(video);
    if (count > 1) {
      const parts = el(doc, "div", undefined, "parts");
      recordings.forEach((recording, i) => {
        const button = el(doc, "button", `Part ${recording.segment ?? i + 1}`);
        button.onclick = () => select(i, 0, true);
        parts.append(button);
      });
      body.append(parts);
    }
    select(0);
  }

  if (!count) {
    body.append(el(doc, "p", bundle.recorder_error
      ? `No video was uploaded for this submission: ${bundle.recorder_error}`
      : "No video was uploaded for this submission."));
  } else {
    if (hevcPlayable === null) hevcPlayable = canPlayHevc(doc.createElement("video"));
    if (hevcPlayable) showVideo(); else showNotice();
  }

  const rows = timelineRows(bundle);
  if (rows.length) {
    const list = el(doc, "ol", undefined, "timeline");
    for (const row of rows) {
      const item = el(doc, "li");
      const button = el(doc, "button", undefined, row.amber ? "amber" : "");
      button.append(el(doc, "span", formatDuration(row.offset), "offset"), el(doc, "span", ` ${row.text}`));
      button.disabled = !count;
      button.onclick = () => {
        const target = seekTarget(row.offset ?? 0, count);
        root.dataset.seekPart = String(target.part);
        root.dataset.seekPosition = String(target.position);
        select(target.part, target.position, true);
      };
      item.append(button);
      list.append(item);
    }
    root.append(list);
  }
  return root;
}
