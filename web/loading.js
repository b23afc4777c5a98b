// The loading page: tells the native side once its pictures are loaded (or failed to load), and shows
// the first-run setup's progress.
import { emit, listen } from "./bridge.js";

const images = [...document.images];
Promise.all(images.map((img) => img.complete ? Promise.resolve() : new Promise((done) => {
  img.addEventListener("load", done, { once: true });
  img.addEventListener("error", done, { once: true });
}))).then(() => emit("splashscreen-loaded"));

listen("setup-status", ({ payload }) => {
  let flags = {};
  try { flags = JSON.parse(payload); } catch { return; }
  const done = ["assets_processed", "medium_onnx", "fm_folder", "tutorials"].filter((k) => flags[k] === true).length;
  document.getElementById("status").textContent = done === 4 ? "Ready" : `Setting up… (${done}/4)`;
});
