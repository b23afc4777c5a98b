// Third-party script libraries our pages load on demand from the app's own origin
// (dozezaviv://localhost/vendor/<name>/<file>, served read-only by the shell). Each library is a
// classic script that sets one global; it is loaded once per page, and a page that already has the
// global (a test that put it there) loads nothing.
const loading = new Map();  // script address -> promise of the global

export const VENDOR = Object.freeze({
  pdf: { src: "/vendor/pdf/pdf.js", global: "pdfjsLib", worker: "/vendor/pdf/pdf.worker.js" },
  exceljs: { src: "/vendor/exceljs/exceljs.min.js", global: "ExcelJS" },
});

// The global a library sets, loading its script first when the page does not have it yet.
export function loadVendorScript({ src, global }) {
  if (globalThis[global]) return Promise.resolve(globalThis[global]);
  if (!loading.has(src)) {
    const promise = new Promise((resolve, reject) => {
      const doc = globalThis.document;
      if (!doc?.createElement || !doc.head) {
        reject(new Error(`Could not load ${src}: this page cannot load scripts`));
        return;
      }
      const script = doc.createElement("script");
      script.src = src;
      script.async = true;
      script.onload = () => (globalThis[global] ? resolve(globalThis[global]) : reject(new Error(`Could not load ${src}`)));
      script.onerror = () => reject(new Error(`Could not load ${src}`));
      doc.head.appendChild(script);
    });
    // A failed load may be tried again later.
    loading.set(src, promise.catch((error) => {
      loading.delete(src);
      throw error;
    }));
  }
  return loading.get(src);
}
