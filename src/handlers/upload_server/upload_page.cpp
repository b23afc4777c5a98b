// The phone upload page and the logo, built into the program so serving them reads no file. The
// page sends each chosen file as its own POST to /upload (one form part "file"), moves the bar after
// each, and returns to its first state three seconds after the last.
#include "handlers/upload_server/upload_page.h"

namespace handlers::upload_server {

namespace {

// Holds the whole page and its logo as string literals and hands out views of them. The page's
// script keeps the chosen files in `chosen`, copies that list when an upload starts, so a new
// choice does not disturb the running loop, and waits for each POST before sending the next. A
// failed file is logged to the console and the loop goes on; with four files the bar moves 25%
// each. The form field "file" and the reply's "status" and "message" must match
// handle_upload_request. The element ids tie markup, style and script together, so rename them in
// all three.
constexpr std::string_view kPage = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Duzive File Upload</title>
<link rel="icon" href="/duzivenewlogo.svg" type="image/svg+xml">
<style>
  * { box-sizing: border-box; }
  body { margin: 0; padding: 20px; background: #1a1a1a; color: #ffffff;
         font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, sans-serif; }
  main { max-width: 600px; margin: 0 auto; display: flex; flex-direction: column; align-items: center; gap: 16px; }
  .logo { width: 146px; height: 50px; }
  .instructions { width: 100%; background: #262626; border-radius: 10px; padding: 14px 16px; line-height: 1.5; }
  .instructions h2 { margin: 0 0 8px; font-size: 18px; }
  .instructions p { margin: 0; white-space: pre-line; color: #d0d0d0; }
  button { width: 100%; border: 0; border-radius: 10px; padding: 14px; font-size: 17px; color: #ffffff; cursor: pointer; }
  button:disabled { opacity: 0.6; cursor: default; }
  #select { background: #1e6fd9; }
  #upload { background: #23a559; }
  .progress { width: 100%; height: 6px; background: #333333; border-radius: 3px; overflow: hidden; }
  .progress div { height: 100%; width: 0%; background: #23a559; transition: width 0.2s; }
  #previews { display: flex; flex-wrap: wrap; gap: 8px; justify-content: center; }
  #previews img { width: 100px; height: 100px; object-fit: cover; border-radius: 6px; }
  #note { color: #7ee2a0; text-align: center; }
  [hidden] { display: none !important; }
</style>
</head>
<body>
<main>
  <img class="logo" src="/duzivenewlogo.svg" width="146" height="50" alt="Duzive Logo">
  <section class="instructions">
    <h2>📱 How to use:</h2>
    <p>1. Click 'Select Files' to choose images from your phone
2. Select one or multiple images
3. Click 'Upload' to send them to your desktop app</p>
  </section>
  <input id="files" type="file" accept="image/*" multiple hidden>
  <button id="select" type="button">Select Files</button>
  <button id="upload" type="button" hidden>Upload Files</button>
  <div id="progress" class="progress" hidden><div id="bar"></div></div>
  <div id="previews"></div>
  <p id="note" hidden>✅ Files uploaded successfully! Check your Duzive Desktop App</p>
</main>
<script>
(function () {
  const input = document.getElementById('files');
  const select = document.getElementById('select');
  const upload = document.getElementById('upload');
  const progress = document.getElementById('progress');
  const bar = document.getElementById('bar');
  const previews = document.getElementById('previews');
  const note = document.getElementById('note');
  let chosen = [];

  function showChoice() {
    previews.replaceChildren();
    for (const file of chosen) {
      if (!file.type.startsWith('image/')) continue;
      const img = document.createElement('img');
      img.alt = file.name;
      img.src = URL.createObjectURL(file);
      img.onload = () => URL.revokeObjectURL(img.src);
      previews.appendChild(img);
    }
    upload.hidden = chosen.length === 0;
    upload.disabled = chosen.length === 0;
  }

  function reset() {
    chosen = [];
    input.value = '';
    upload.hidden = true;
    upload.disabled = false;
    upload.textContent = 'Upload Files';
    progress.hidden = true;
    bar.style.width = '0%';
    previews.replaceChildren();
    note.hidden = true;
  }

  select.addEventListener('click', () => input.click());
  input.addEventListener('change', () => {
    chosen = Array.from(input.files || []);
    note.hidden = true;
    showChoice();
  });

  upload.addEventListener('click', async () => {
    if (chosen.length === 0) return;
    upload.disabled = true;
    upload.textContent = 'Uploading...';
    progress.hidden = false;
    bar.style.width = '0%';
    const files = chosen.slice();
    for (let i = 0; i < files.length; i++) {
      const form = new FormData();
      form.append('file', files[i], files[i].name);
      try {
        const response = await fetch('/upload', { method: 'POST', body: form });
        const reply = await response.json();
        if (reply.status !== 'success') console.error('Upload failed:', files[i].name, reply.message);
      } catch (error) {
        console.error('Upload failed:', files[i].name, error);
      }
      bar.style.width = ((i + 1) / files.length * 100) + '%';
    }
    upload.textContent = 'Upload Complete!';
    note.hidden = false;
    setTimeout(reset, 3000);
  });
})();
</script>
</body>
</html>
)HTML";

// The size 146 x 50 stands here in width, height and viewBox, and again in the page's .logo rule
// and img tag, so a change of size touches both literals. The square is centred vertically: 5
// above, 40 high, 5 below. The path draws a "D" from x 12 to x 30, 8 of straight line plus the
// arc's radius of 10. The lettering is white and relies on the page's dark background. The xmlns
// attribute is needed because browsers load the logo as an image of its own, not inline in the
// HTML.
constexpr std::string_view kLogo = R"SVG(<svg xmlns="http://www.w3.org/2000/svg" width="146" height="50" viewBox="0 0 146 50">
  <rect x="1" y="5" width="40" height="40" rx="10" fill="#1e6fd9"/>
  <path d="M12 15h8a10 10 0 0 1 0 20h-8z" fill="none" stroke="#ffffff" stroke-width="4" stroke-linejoin="round"/>
  <text x="50" y="33" font-family="Helvetica, Arial, sans-serif" font-size="22" font-weight="700" fill="#ffffff">Duzive</text>
</svg>
)SVG";

}  // namespace

// The view points at a literal that lives as long as the program, so it may be kept and read from
// several threads without copying. The literal ends at the first )HTML" sequence, which the page's
// own text must therefore not contain.
std::string_view upload_page_html() { return kPage; }
// Same lifetime as the page. The page asks for this document at /duzivenewlogo.svg, both as its
// icon and as the picture at the top.
std::string_view upload_logo_svg() { return kLogo; }

}  // namespace handlers::upload_server
