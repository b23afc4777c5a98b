// In-app toasts. Text from the backend is set through textContent, never parsed as HTML, so a
// title that looks like markup shows as those characters.
const TOAST_MS = 6000;

export function showToast(title, body = "", { ms = TOAST_MS } = {}) {
  const doc = globalThis.document;
  if (!doc?.createElement || !doc.body) return null;
  let host = doc.getElementById("toasts");
  if (!host) {
    host = doc.createElement("div");
    host.id = "toasts";
    host.setAttribute("role", "status");
    doc.body.appendChild(host);
  }
  const toast = doc.createElement("div");
  toast.className = "toast";
  const heading = doc.createElement("strong");
  heading.textContent = title;
  const text = doc.createElement("p");
  text.textContent = body;
  toast.append(heading, text);
  host.appendChild(toast);
  setTimeout(() => toast.remove(), ms);
  return toast;
}
