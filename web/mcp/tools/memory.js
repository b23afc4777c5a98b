// The AI Memory tools: list subjects and what they hold, read a chapter or a notes subject's
// files, create a subject and add a PDF with its chapters. They work through the memory commands;
// a PDF is read with `prepare_pdf_attachment` (its threshold set above any file, so the original
// bytes come back, and content that is not a PDF is refused), and its pages are counted and drawn
// by the PDF renderer (pdf.js on our pages; tests plug in their own with setPdfRenderer).
import { invoke } from "../../bridge.js";
import { McpUserError, obj } from "../calls.js";

export const MEMORY_READ_LIMIT = 60_000;
export const PAGE_SCALE = 2;
// In MiB: far above any file, so `prepare_pdf_attachment` always hands back the original bytes.
const KEEP_ORIGINAL_MB = 1 << 30;
const READ_ONLY = { readOnlyHint: true };
const KIND = { type: "string", enum: ["textbook", "note", "other"] };
const TEXT_EXTENSIONS = new Set(["txt", "md", "csv", "json", "html", "tex"]);
const PDFJS = "vendor/pdf/pdf.js";
const PDFJS_WORKER = "vendor/pdf/pdf.worker.js";

const changed = () => globalThis.window?.dispatchEvent(new CustomEvent("memory:changed"));
const lastComponent = (path) => String(path).split(/[\\/]/).pop();
const extensionOf = (name) => {
  const dot = String(name).lastIndexOf(".");
  return dot >= 0 ? String(name).slice(dot + 1).toLowerCase() : "";
};

// pdf.js as the page loads it (a classic script that sets `pdfjsLib`), loaded on first use.
let pdfjsLoading = null;
function pdfjs() {
  if (globalThis.pdfjsLib) return Promise.resolve(globalThis.pdfjsLib);
  pdfjsLoading ??= new Promise((resolve, reject) => {
    const script = document.createElement("script");
    script.src = PDFJS;
    script.onload = () => resolve(globalThis.pdfjsLib);
    script.onerror = () => {
      pdfjsLoading = null;
      reject(new Error("The PDF reader is not available on this page"));
    };
    document.head.append(script);
  });
  return pdfjsLoading.then((lib) => {
    if (!lib) throw new Error("The PDF reader is not available on this page");
    if (!lib.GlobalWorkerOptions.workerSrc) lib.GlobalWorkerOptions.workerSrc = PDFJS_WORKER;
    return lib;
  });
}

const pngOf = (canvas) => new Promise((resolve, reject) => {
  canvas.toBlob(async (blob) => {
    if (!blob) reject(new Error("Could not draw the PDF page"));
    else resolve(new Uint8Array(await blob.arrayBuffer()));
  }, "image/png");
});

// The page's renderer: open(bytes) -> {pageCount, pagePng(number from 1, scale), close()}.
const pdfjsRenderer = {
  async open(bytes) {
    const doc = await (await pdfjs()).getDocument({ data: bytes }).promise;
    return {
      pageCount: doc.numPages,
      async pagePng(number, scale) {
        const page = await doc.getPage(number);
        const viewport = page.getViewport({ scale });
        const canvas = document.createElement("canvas");
        try {
          canvas.width = Math.ceil(viewport.width);
          canvas.height = Math.ceil(viewport.height);
          await page.render({ canvasContext: canvas.getContext("2d"), viewport }).promise;
          return await pngOf(canvas);
        } finally {
          page.cleanup();
          canvas.width = 0;
          canvas.height = 0;
        }
      },
      close: () => doc.destroy(),
    };
  },
};

let renderer = pdfjsRenderer;
export function setPdfRenderer(next) {
  renderer = next ?? pdfjsRenderer;
}

function bytesOf(base64) {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
  return bytes;
}

async function readPdfText(path) {
  try {
    return String(await invoke("extract_pdf_text_attachment", { pdfPath: path })).trim();
  } catch {
    return "";
  }
}

// A note file's text: PDFs through the text extractor, plain-text kinds read whole (the first
// MEMORY_READ_LIMIT characters), anything else none. The stored copy's name may differ from
// the original's, so the original name says what the file is.
async function readSourceText(source) {
  const extension = extensionOf(source.original_filename ?? source.absolute_path ?? "");
  if (extension === "pdf") return readPdfText(source.absolute_path);
  if (!TEXT_EXTENSIONS.has(extension)) return "";
  try {
    const answer = await invoke("read_temp_file", { path: source.absolute_path });
    const bytes = answer instanceof Uint8Array ? answer : Uint8Array.from(Array.isArray(answer) ? answer : []);
    return new TextDecoder().decode(bytes).slice(0, MEMORY_READ_LIMIT);
  } catch {
    return "";
  }
}

async function memoryList({ kind }) {
  const subjects = await invoke("memory_list_subjects", { kind });
  return subjects.map((s) => ({
    id: s.id, name: s.name, kind: s.kind, description: s.description,
    files: s.source_count, chapters: s.chapter_count, updated: s.updated_at,
  }));
}

async function memoryContents({ subject_id: subjectId }) {
  const [sources, chapters] = await Promise.all([
    invoke("memory_list_sources", { subjectId }),
    invoke("memory_list_chapters", { subjectId }),
  ]);
  return {
    files: sources.map((s) => ({ id: s.id, name: s.original_filename, pages: s.total_pages })),
    chapters: chapters.map((c) => ({
      id: c.id, title: c.title, description: c.description, file_id: c.source_id, pages: `${c.page_from}-${c.page_to}`,
    })),
  };
}

async function memoryRead({ chapter_id: chapterId, subject_id: subjectId }) {
  if (chapterId) {
    const pdf = await invoke("memory_build_chapter_pdf", { chapterId, force: false });
    const text = await readPdfText(pdf.absolute_path);
    return text || `No text layer in this chapter (${pdf.page_count} scanned pages). Its PDF is at ${pdf.absolute_path}.`;
  }
  if (!subjectId) throw new McpUserError("Give chapter_id or subject_id.");
  const context = await invoke("memory_get_note_context", { subjectId });
  const sections = [];
  let gathered = 0;
  for (const source of context.sources ?? []) {
    if (gathered >= MEMORY_READ_LIMIT) break;
    const text = (await readSourceText(source)).slice(0, MEMORY_READ_LIMIT - gathered);
    gathered += text.length;
    sections.push(`=== ${source.original_filename} ===\n${text || `(no readable text; file at ${source.absolute_path})`}`);
  }
  return sections.length ? sections.join("\n\n") : "This subject has no files yet.";
}

async function memoryCreateSubject({ name, kind, description }) {
  const args = { name, kind };
  if (description !== undefined) args.description = description;
  const subject = await invoke("memory_create_subject", args);
  changed();
  return { id: subject.id, name: subject.name, kind: subject.kind };
}

async function memoryAddPdf({ subject_id: subjectId, path, chapters }) {
  if (!String(path ?? "").toLowerCase().endsWith(".pdf")) throw new McpUserError("Only PDF files can be added here.");
  const file = await invoke("prepare_pdf_attachment", { pdfPath: path, thresholdMb: KEEP_ORIGINAL_MB });
  const bytes = bytesOf(file.base64Data);
  // pdf.js may take the buffer it is given over to its worker, so it reads a copy.
  const doc = await renderer.open(bytes.slice());
  try {
    const pageCount = doc.pageCount;
    const source = await invoke("memory_add_source", {
      subjectId, pdfBytes: Array.from(bytes), filename: lastComponent(path), totalPages: pageCount,
    });
    changed();
    const given = Array.isArray(chapters) ? chapters : [];
    const stored = (await invoke("memory_list_chapters", { subjectId })).length;
    for (const [i, chapter] of given.entries()) {
      const from = chapter.page_from;
      const to = chapter.page_to;
      if (!(from >= 1) || !(to >= from) || to > pageCount) {
        throw new Error(`Invalid page range ${from}-${to} (PDF has ${pageCount})`);
      }
      const pageImages = [];
      for (let number = from; number <= to; number += 1) pageImages.push(Array.from(await doc.pagePng(number, PAGE_SCALE)));
      await invoke("memory_add_chapter", {
        subjectId, sourceId: source.id, chapterIndex: stored + i, title: chapter.title,
        description: chapter.description, pageFrom: from, pageTo: to, pageImages,
      });
      changed();
    }
    const list = given.map((c) => `${c.title} (${c.page_from}-${c.page_to})`).join("; ");
    return `Added ${source.original_filename} (${pageCount} pages, file id ${source.id})${list ? ` with chapters: ${list}` : ""}.`;
  } finally {
    await doc.close();
  }
}

export const MEMORY_TOOLS = [
  {
    name: "memory_list",
    title: "AI Memory: subjects",
    description: "The person's AI Memory subjects (textbooks, notes, other files) with id, kind and how many files / chapters each holds.",
    inputSchema: obj({ kind: KIND }),
    annotations: READ_ONLY,
    run: memoryList,
  },
  {
    name: "memory_contents",
    title: "AI Memory: what a subject holds",
    description: "Files and chapters (with page ranges) of one AI Memory subject.",
    inputSchema: obj({ subject_id: { type: "string" } }, ["subject_id"]),
    annotations: READ_ONLY,
    run: memoryContents,
  },
  {
    name: "memory_read",
    title: "AI Memory: read",
    description: "The text of one textbook chapter (chapter_id), or of every file in a notes / other subject (subject_id). Scanned pages without a text layer come back empty.",
    inputSchema: obj({ chapter_id: { type: "string" }, subject_id: { type: "string" } }),
    annotations: READ_ONLY,
    run: memoryRead,
  },
  {
    name: "memory_create_subject",
    title: "AI Memory: new subject",
    description: "Create an AI Memory subject: a textbook, a set of notes or other files.",
    inputSchema: obj({ name: { type: "string" }, kind: KIND, description: { type: "string" } }, ["name", "kind"]),
    run: memoryCreateSubject,
  },
  {
    name: "memory_add_pdf",
    title: "AI Memory: add a PDF",
    description: "Add a PDF from this computer to a subject. For a textbook, give its chapters (title and page range, pages from 1) so they can be picked one by one later.",
    inputSchema: obj({
      subject_id: { type: "string" },
      path: { type: "string", description: "Absolute path to the PDF" },
      chapters: {
        type: "array",
        items: obj({
          title: { type: "string" },
          page_from: { type: "number" },
          page_to: { type: "number" },
          description: { type: "string" },
        }, ["title", "page_from", "page_to"]),
      },
    }, ["subject_id", "path"]),
    run: memoryAddPdf,
  },
];
