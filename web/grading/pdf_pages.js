// A PDF file's pages as JPEG page images: each page drawn on white at the scale that makes its
// longer side 2000 pixels, encoded at quality 0.85, handed on as base64 text without a data-URL
// prefix, one page at a time. The renderer is Debian's pdf.js, loaded on first use from the app's
// vendor files, with its worker from the same folder.
import { invoke } from "../bridge.js";
import { VENDOR, loadVendorScript } from "../vendor_scripts.js";

export const PAGE_EDGE = 2000;
export const JPEG_QUALITY = 0.85;

async function renderer() {
  const lib = await loadVendorScript(VENDOR.pdf);
  if (lib.GlobalWorkerOptions && !lib.GlobalWorkerOptions.workerSrc) lib.GlobalWorkerOptions.workerSrc = VENDOR.pdf.worker;
  return lib;
}

function base64Of(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

const jpegOf = (canvas) => new Promise((resolve, reject) => {
  canvas.toBlob(async (blob) => {
    if (!blob) {
      reject(new Error("Could not draw the PDF page"));
      return;
    }
    resolve(base64Of(new Uint8Array(await blob.arrayBuffer())));
  }, "image/jpeg", JPEG_QUALITY);
});

// Calls onPage(base64, pageNumber, pageCount) for each page in order, waiting for each call;
// answers the page count.
export async function forEachPdfPage(path, onPage) {
  const answer = await invoke("read_temp_file", { path });
  const bytes = answer instanceof Uint8Array ? answer : Uint8Array.from(Array.isArray(answer) ? answer : []);
  const doc = await (await renderer()).getDocument({ data: bytes }).promise;
  try {
    for (let number = 1; number <= doc.numPages; number += 1) {
      const page = await doc.getPage(number);
      const canvas = document.createElement("canvas");
      try {
        const flat = page.getViewport({ scale: 1 });
        const viewport = page.getViewport({ scale: PAGE_EDGE / Math.max(flat.width, flat.height) });
        canvas.width = Math.round(viewport.width);
        canvas.height = Math.round(viewport.height);
        const context = canvas.getContext("2d");
        if (!context) throw new Error("Could not draw the PDF page");
        context.fillStyle = "#ffffff";
        context.fillRect(0, 0, canvas.width, canvas.height);
        await page.render({ canvasContext: context, viewport }).promise;
        await onPage(await jpegOf(canvas), number, doc.numPages);
      } finally {
        page.cleanup();
        canvas.width = 0;
        canvas.height = 0;
      }
    }
    return doc.numPages;
  } finally {
    await doc.destroy();
  }
}
