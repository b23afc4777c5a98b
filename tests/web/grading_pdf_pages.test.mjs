// PDF pages as page images: Debian's pdf.js reads a real PDF (read through the real read_temp_file
// in a dozezaviv-invoke child) and draws each page onto a canvas that records what is drawn and
// encodes a stand-in JPEG. Checked: the page walk in order, one page at a time, the 2000-pixel
// longer side, the white ground under the page, JPEG at 0.85 handed on as bare base64, the canvas
// released, and the document released after a failure.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, test } from "node:test";

import { InvokeChild, installPage, transportOver } from "./kit.mjs";

const PDFJS = "/usr/share/javascript/pdf/build";
installPage();
// pdf.js draws in animation frames when the page has a window.
window.requestAnimationFrame = (callback) => setTimeout(callback, 0);
const pdfjs = createRequire(import.meta.url)(`${PDFJS}/pdf.js`);
// Under node the worker runs in this process, loaded from its file.
pdfjs.GlobalWorkerOptions.workerSrc = `${PDFJS}/pdf.worker.js`;
// The page's pdf.js, keeping each document it opens.
const tasks = [];
globalThis.pdfjsLib = {
  GlobalWorkerOptions: pdfjs.GlobalWorkerOptions,
  getDocument(...args) {
    const task = pdfjs.getDocument(...args);
    tasks.push(task);
    return task;
  },
};
const { setTransport } = await import("../../web/bridge.js");
const { forEachPdfPage } = await import("../../web/grading/pdf_pages.js");

const child = new InvokeChild();
setTransport(transportOver(child));
after(() => child.close());

// A PDF of one page per [width, height] in points, each with a blue square.
function pdfOf(sizes) {
  const objects = ["<< /Type /Catalog /Pages 2 0 R >>",
    `<< /Type /Pages /Kids [${sizes.map((_, i) => `${3 + 2 * i} 0 R`).join(" ")}] /Count ${sizes.length} >>`];
  sizes.forEach(([w, h], i) => {
    const content = "0 0 1 rg 10 10 50 50 re f";
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${w} ${h}] /Contents ${4 + 2 * i} 0 R >>`,
      `<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
  });
  let text = "%PDF-1.4\n";
  const offsets = objects.map((body, i) => {
    const at = text.length;
    text += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = text.length;
  text += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("")}`;
  text += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return text;
}

function pdfFile(name, sizes) {
  mkdirSync(join(child.dataDir, "temp"), { recursive: true });
  const path = join(child.dataDir, "temp", name);
  writeFileSync(path, pdfOf(sizes));
  return path;
}

// Canvases that record each drawing call and property write; toBlob answers the text
// "JPEG <width>x<height> q<quality>" as the image's bytes.
const canvases = [];
const events = [];
let giveContext = true;
const baseCreate = document.createElement;
document.createElement = (tag) => {
  if (tag !== "canvas") return baseCreate(tag);
  const record = [];
  const target = {};
  const context = new Proxy(target, {
    get(t, key) {
      if (key in t) return t[key];
      // pdf.js keeps its own transform bookkeeping when the context has none.
      if (typeof key !== "string" || key.startsWith("moz") || key.startsWith("_") || key === "then") return undefined;
      return (...args) => { record.push([key, ...args]); };
    },
    set(t, key, value) {
      t[key] = value;
      if (typeof key === "string" && !key.startsWith("_")) record.push([`${key}=`, value]);
      return true;
    },
  });
  const canvas = {
    width: 0, height: 0, record,
    getContext: (kind) => (kind === "2d" && giveContext ? context : null),
    toBlob(done, type, quality) {
      canvas.encoded = { width: canvas.width, height: canvas.height, type, quality };
      setTimeout(() => done(new Blob([`JPEG ${canvas.width}x${canvas.height} q${quality}`])), 0);
    },
  };
  canvases.push(canvas);
  events.push(`canvas ${canvases.length}`);
  return canvas;
};

test("each page is drawn on white at 2000 px on its longer side and handed on in order, one at a time", async () => {
  canvases.length = 0;
  events.length = 0;
  const path = pdfFile("two.pdf", [[200, 100], [100, 300]]);
  const seen = [];
  const count = await forEachPdfPage(path, async (base64, number, total) => {
    events.push(`page ${number} start`);
    seen.push({ text: Buffer.from(base64, "base64").toString(), number, total, raw: base64 });
    await new Promise((done) => setTimeout(done, 20));
    events.push(`page ${number} end`);
  });
  assert.equal(count, 2);
  assert.deepEqual(seen.map(({ text, number, total }) => [text, number, total]),
    [["JPEG 2000x1000 q0.85", 1, 2], ["JPEG 667x2000 q0.85", 2, 2]]);
  for (const { raw } of seen) assert.doesNotMatch(raw, /^data:/);
  // The next page is drawn only once the previous page's call has finished.
  assert.deepEqual(events, ["canvas 1", "page 1 start", "page 1 end", "canvas 2", "page 2 start", "page 2 end"]);
  for (const canvas of canvases) {
    assert.equal(canvas.encoded.type, "image/jpeg");
    // White first, over the whole page, then pdf.js draws the page's blue square.
    assert.deepEqual(canvas.record.slice(0, 2),
      [["fillStyle=", "#ffffff"], ["fillRect", 0, 0, canvas.encoded.width, canvas.encoded.height]]);
    assert.ok(canvas.record.some(([key, value]) => key === "fillStyle=" && value === "#0000ff"), "the page itself was not drawn");
    assert.deepEqual([canvas.width, canvas.height], [0, 0], "the canvas was kept");
  }
});

test("a failure on a page stops the walk and releases the document", async (t) => {
  t.after(() => { giveContext = true; });
  const path = pdfFile("three.pdf", [[100, 100], [100, 100], [100, 100]]);
  for (const { name, noContext, onPage, message, calls } of [
    { name: "no drawing surface", noContext: true, onPage: () => {}, message: "Could not draw the PDF page", calls: 0 },
    { name: "the page's call fails", noContext: false, onPage: () => { throw new Error("Could not store the page"); },
      message: "Could not store the page", calls: 1 },
  ]) {
    giveContext = !noContext;
    let called = 0;
    await assert.rejects(forEachPdfPage(path, () => { called += 1; return onPage(); }), { message }, name);
    assert.equal(called, calls, name);
    assert.equal(tasks.at(-1).destroyed, true, `${name}: the document was kept`);
  }
});

test("a file that cannot be read fails with the reader's message", async () => {
  await assert.rejects(forEachPdfPage(join(child.dataDir, "temp", "missing.pdf"), () => {}), /Failed to read file/);
});
