#include "handlers/phone_scan/scan_page.h"

namespace handlers::phone_scan {

namespace {

constexpr std::string_view kPage = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Scan answer sheets</title>
<style>
  * { box-sizing: border-box; }
  body { margin: 0; padding: 16px 16px 120px; font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, sans-serif;
         background: #f6f7f9; color: #1d2329; }
  h1 { font-size: 22px; margin: 0 0 4px; }
  .sub { margin: 0 0 14px; color: #5b6470; }
  label { display: block; font-size: 14px; color: #5b6470; margin-bottom: 10px; }
  input[type=text] { display: block; width: 100%; margin-top: 4px; padding: 10px; font-size: 16px;
                     border: 1px solid #c9ced6; border-radius: 8px; }
  .actions { display: flex; gap: 10px; margin: 8px 0 10px; }
  .actions button { flex: 1; }
  button { border: 0; border-radius: 10px; padding: 13px; font-size: 16px; background: #1e6fd9; color: #fff; }
  button:disabled { opacity: 0.5; }
  #hint, #empty { font-size: 14px; color: #5b6470; margin: 6px 0; }
  #pages { display: grid; grid-template-columns: repeat(3, 1fr); gap: 8px; }
  .page { position: relative; background: #fff; border-radius: 8px; overflow: hidden; border: 1px solid #dde1e6; }
  .page img { display: block; width: 100%; height: 140px; object-fit: cover; }
  .page .no { position: absolute; left: 6px; top: 6px; background: rgba(0,0,0,.6); color: #fff; font-size: 12px;
              padding: 2px 6px; border-radius: 6px; }
  .page .kind { display: block; font-size: 12px; text-align: center; padding: 3px; color: #5b6470; }
  .page .remove { position: absolute; right: 4px; top: 4px; padding: 2px 9px; font-size: 16px; background: #c62828; }
  .bar { position: fixed; left: 0; right: 0; bottom: 0; background: #fff; border-top: 1px solid #dde1e6; padding: 10px 16px; }
  #status { min-height: 20px; font-size: 14px; margin-bottom: 6px; }
  #status.ok { color: #1b7f3b; }
  #status.bad { color: #c62828; }
  #send { width: 100%; background: #23a559; }
  input[type=file] { display: none; }
</style>
</head>
<body>
<h1 id="heading">Scan answer sheets</h1>
<p class="sub">One student at a time. Scan every page, then send.</p>
<label>Student name<input type="text" id="student-name" autocomplete="off"></label>
<label>Roll number<input type="text" id="roll-no" autocomplete="off"></label>
<div class="actions">
  <button type="button" id="scan">Scan a page</button>
  <button type="button" id="add">Add from photos</button>
</div>
<input type="file" id="camera" accept="image/*" capture="environment">
<input type="file" id="photos" accept="image/*" multiple>
<p id="hint">Getting the page finder ready…</p>
<p id="empty">No pages yet. Tap a page afterwards to switch between the straightened page and the original photo.</p>
<div id="pages"></div>
<div class="bar">
  <div id="status"></div>
  <button type="button" id="send" disabled>Send this student</button>
</div>
<script>
(function () {
  'use strict';
  var link = location.pathname.replace(/\/+$/, '');
  var pages = [];  // {original: Blob, straightened: Blob|null, showStraightened: bool}
  var scanner = null;
  var sending = false;
  var $ = function (id) { return document.getElementById(id); };

  function setStatus(text, kind) {
    var status = $('status');
    status.textContent = text;
    status.className = kind || '';
  }

  function render() {
    var grid = $('pages');
    grid.textContent = '';
    pages.forEach(function (page, index) {
      var n = index + 1;
      var item = document.createElement('div');
      item.className = 'page';
      var img = document.createElement('img');
      var shown = page.straightened && page.showStraightened ? page.straightened : page.original;
      img.src = URL.createObjectURL(shown);
      img.alt = 'Page ' + n;
      img.onload = function () { URL.revokeObjectURL(img.src); };
      var no = document.createElement('span');
      no.className = 'no';
      no.textContent = String(n);
      var kind = document.createElement('span');
      kind.className = 'kind';
      kind.textContent = shown === page.straightened ? 'Straightened' : 'Original';
      var remove = document.createElement('button');
      remove.type = 'button';
      remove.className = 'remove';
      remove.textContent = '×';
      remove.setAttribute('aria-label', 'Remove page ' + n);
      remove.onclick = function (event) {
        event.stopPropagation();
        if (sending) return;
        pages.splice(index, 1);
        render();
      };
      item.onclick = function () {
        if (!page.straightened) return;
        page.showStraightened = !page.showStraightened;
        render();
      };
      item.appendChild(img);
      item.appendChild(no);
      item.appendChild(remove);
      item.appendChild(kind);
      grid.appendChild(item);
    });
    $('empty').hidden = pages.length > 0;
    var send = $('send');
    send.textContent = pages.length === 0 ? 'Send this student'
      : 'Send this student (' + pages.length + (pages.length === 1 ? ' page)' : ' pages)');
    send.disabled = sending || pages.length === 0;
  }

  function toJpeg(canvas) {
    return new Promise(function (resolve, reject) {
      canvas.toBlob(function (blob) { blob ? resolve(blob) : reject(new Error('encode')); }, 'image/jpeg', 0.85);
    });
  }

  function decode(file) {
    return new Promise(function (resolve, reject) {
      var url = URL.createObjectURL(file);
      var img = new Image();
      img.onload = function () { URL.revokeObjectURL(url); resolve(img); };
      img.onerror = function () { URL.revokeObjectURL(url); reject(new Error('decode')); };
      img.src = url;
    });
  }

  async function addPhoto(file) {
    var img;
    try {
      img = await decode(file);
    } catch (e) {
      setStatus('That photo could not be read.', 'bad');
      return;
    }
    var width = img.naturalWidth, height = img.naturalHeight;
    var scale = Math.min(1, 2200 / Math.max(width, height));
    var canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(width * scale));
    canvas.height = Math.max(1, Math.round(height * scale));
    canvas.getContext('2d').drawImage(img, 0, 0, canvas.width, canvas.height);
    var page = { original: null, straightened: null, showStraightened: true };
    try {
      page.original = await toJpeg(canvas);
    } catch (e) {
      setStatus('That photo could not be read.', 'bad');
      return;
    }
    if (scanner) {
      try {
        var wide = canvas.width > canvas.height;
        var flat = scanner.extractPaper(canvas, wide ? 1754 : 1240, wide ? 1240 : 1754);
        if (flat) page.straightened = await toJpeg(flat);
      } catch (e) {
        page.straightened = null;
      }
    }
    pages.push(page);
    render();
  }

  async function addFiles(input) {
    var files = Array.prototype.slice.call(input.files || []);
    input.value = '';
    for (var i = 0; i < files.length; i++) await addPhoto(files[i]);
  }

  async function failure(reply) {
    try {
      var body = await reply.json();
      if (body && typeof body.error === 'string' && body.error) return body.error;
    } catch (e) { /* not JSON */ }
    return 'Something went wrong.';
  }

  function trimmedOrNull(id) {
    var text = $(id).value.trim();
    return text ? text : null;
  }

  async function send() {
    if (sending || pages.length === 0) return;
    sending = true;
    render();
    setStatus('Sending…');
    try {
      var reply = await fetch(link + '/bundles', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ student_name: trimmedOrNull('student-name'), roll_no: trimmedOrNull('roll-no') })
      });
      if (!reply.ok) throw { shown: await failure(reply) };
      var id = (await reply.json()).id;
      for (var i = 0; i < pages.length; i++) {
        setStatus('Sending page ' + (i + 1) + ' of ' + pages.length + '…');
        var page = pages[i];
        var body = page.straightened && page.showStraightened ? page.straightened : page.original;
        var sent = await fetch(link + '/bundles/' + encodeURIComponent(id) + '/pages', {
          method: 'POST', headers: { 'Content-Type': 'image/jpeg' }, body: body
        });
        if (!sent.ok) throw { shown: await failure(sent) };
      }
      await fetch(link + '/bundles/' + encodeURIComponent(id) + '/done', { method: 'POST' });
      pages = [];
      $('student-name').value = '';
      $('roll-no').value = '';
      setStatus('Sent. Ready for the next student.', 'ok');
    } catch (e) {
      var text = e && e.shown ? e.shown : (e && e.message ? e.message : '');
      setStatus(text || 'Could not send. Check the Wi-Fi and try again.', 'bad');
    } finally {
      sending = false;
      render();
    }
  }

  function finderReady(ready) {
    if (ready) {
      try { scanner = new window.jscanify(); } catch (e) { scanner = null; }
    }
    $('hint').textContent = scanner ? 'Pages are found and straightened automatically.' : 'Photos are sent as taken.';
  }

  // The vision library's runtime starts after its script has run; it announces itself through
  // onRuntimeInitialized, or is a promise in some builds.
  function whenVisionRuns() {
    var settled = false;
    var settle = function (ok) { if (!settled) { settled = true; finderReady(ok); } };
    var cv = window.cv;
    if (!cv) return settle(false);
    if (typeof cv.Mat === 'function') return settle(true);
    if (typeof Promise !== 'undefined' && cv instanceof Promise) {
      cv.then(function (ready) { window.cv = ready; settle(true); }, function () { settle(false); });
      return;
    }
    cv.onRuntimeInitialized = function () { settle(true); };
    var waited = 0;
    var poll = setInterval(function () {
      waited += 200;
      if (settled) return clearInterval(poll);
      if (window.cv && typeof window.cv.Mat === 'function') { clearInterval(poll); settle(true); }
      else if (waited >= 60000) { clearInterval(poll); settle(false); }
    }, 200);
  }

  function loadScript(src, async, done) {
    var script = document.createElement('script');
    script.src = src;
    script.async = async;
    script.onload = function () { done(true); };
    script.onerror = function () { done(false); };
    document.head.appendChild(script);
  }

  $('scan').onclick = function () { $('camera').click(); };
  $('add').onclick = function () { $('photos').click(); };
  $('camera').onchange = function () { addFiles($('camera')); };
  $('photos').onchange = function () { addFiles($('photos')); };
  $('send').onclick = send;
  render();

  fetch(link + '/state').then(function (reply) { return reply.ok ? reply.json() : null; })
    .then(function (state) { if (state && typeof state.title === 'string' && state.title) $('heading').textContent = state.title; })
    .catch(function () { /* the heading stays */ });

  var scannerLoaded = null, visionLoaded = null;
  function bothLoaded() {
    if (scannerLoaded === null || visionLoaded === null) return;
    if (!scannerLoaded || !visionLoaded || typeof window.jscanify !== 'function') return finderReady(false);
    whenVisionRuns();
  }
  loadScript('/assets/jscanify.js', false, function (ok) { scannerLoaded = ok; bothLoaded(); });
  loadScript('/assets/opencv.js', true, function (ok) { visionLoaded = ok; bothLoaded(); });
})();
</script>
</body>
</html>
)HTML";

}  // namespace

std::string_view scan_page_html() { return kPage; }

}  // namespace handlers::phone_scan
