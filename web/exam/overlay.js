// The exam timer overlay: the time left of a running exam, a pulsing "REC" badge while its
// recording runs, and a ten-second warning when the recording stalls.
const STALL_NOTICE_MS = 10_000;

export function mountOverlay({ doc = globalThis.document, context }) {
  const root = doc.createElement("div");
  root.id = "exam-overlay";
  root.className = "exam-overlay";
  const title = doc.createElement("strong");
  title.textContent = String(context?.exam_title ?? "");
  const clock = doc.createElement("span");
  clock.className = "clock";
  root.append(title, clock);
  if (context?.recording_session) {
    const badge = doc.createElement("span");
    badge.className = "rec";
    badge.id = "rec-badge";
    badge.textContent = "REC";
    badge.title = "Screen, camera and microphone are being recorded";
    root.append(badge);
  }
  const tick = () => {
    const end = Date.parse(context?.expires_at ?? "");
    if (Number.isNaN(end)) {
      clock.textContent = "";
      return;
    }
    const left = Math.max(0, Math.round((end - Date.now()) / 1000));
    clock.textContent = ` ${Math.floor(left / 60)}:${String(left % 60).padStart(2, "0")}`;
  };
  tick();
  const timer = setInterval(tick, 1000);
  const onStall = () => {
    const notice = doc.createElement("div");
    notice.className = "notice error";
    notice.dataset.role = "stall";
    const heading = doc.createElement("strong");
    heading.textContent = "The exam recording is not capturing anything";
    const text = doc.createElement("p");
    text.textContent = "Check that your camera and screen recording still work. This has been logged for your teacher.";
    notice.append(heading, text);
    root.append(notice);
    setTimeout(() => notice.remove(), STALL_NOTICE_MS);
  };
  globalThis.window.addEventListener("exam-recording-stalled", onStall);
  doc.body.append(root);
  return () => {
    clearInterval(timer);
    globalThis.window.removeEventListener("exam-recording-stalled", onStall);
    root.remove();
  };
}
