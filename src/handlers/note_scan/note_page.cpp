// The phone page, the ended page, the manifest and the icon (see note_page.h).
//
// The page polls its session's state every 1,500 ms while it is visible (at once when it becomes
// visible again), shows one of four views (capture, waiting, result, ended), shrinks each photo
// to at most 1,800 px on its longer side in a canvas and sends it as JPEG at quality 0.85.
#include "handlers/note_scan/note_page.h"

#include <nlohmann/json.hpp>

namespace handlers::note_scan {

namespace {

// Supplies the fixed texts a phone loads and the manifest built for one session. The phone page
// carries its own client for the routes under /n/<token>: it takes the base path from its own
// address, so the same bytes serve whichever session is opened. Inside it, poll() fetches the
// state, apply() copies it into a few script variables and render() redraws from them. Uploads,
// removal, send and redo change those same variables between polls, so each has to agree with what
// the next poll brings.
constexpr std::string_view kPhonePage = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1, viewport-fit=cover">
<meta name="theme-color" content="#0b0b0e">
<meta name="apple-mobile-web-app-capable" content="yes">
<meta name="apple-mobile-web-app-title" content="My notes">
<link rel="icon" href="/icon.svg" type="image/svg+xml">
<link rel="apple-touch-icon" href="/icon.svg">
<title>Show me your notes</title>
<style>
*{box-sizing:border-box}
html,body{margin:0;background:#0b0b0e;color:#fff;font:16px/1.4 -apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,sans-serif}
main{max-width:560px;margin:0 auto;padding:20px 16px 32px}
h1{font-size:22px;margin:0 0 4px}
.sub{opacity:.7;font-size:14px;margin:0 0 16px}
.card{background:#17171c;border-radius:16px;padding:16px;margin:0 0 16px}
.kind{font-size:12px;text-transform:uppercase;letter-spacing:.06em;color:#ff3399;margin:0 0 6px}
.task{font-size:18px;margin:0 0 10px;white-space:pre-wrap}
.tips{margin:0;padding-left:18px;opacity:.7;font-size:14px}
.grid{display:grid;grid-template-columns:repeat(3,1fr);gap:8px;margin:0 0 16px}
.thumb,.add{position:relative;aspect-ratio:3/4;border-radius:12px;overflow:hidden;background:#202027}
.thumb img{width:100%;height:100%;object-fit:cover;display:block}
.thumb.busy img{opacity:.4}
.num{position:absolute;left:6px;top:6px;background:rgba(0,0,0,.6);border-radius:10px;padding:0 7px;font-size:13px}
.remove{position:absolute;right:4px;top:4px;width:30px;height:30px;border-radius:15px;border:0;background:rgba(0,0,0,.6);color:#fff;font-size:18px}
.add{border:2px dashed #44444f;color:#bbb;display:flex;align-items:center;justify-content:center;text-align:center;font-size:14px;width:100%;cursor:pointer}
button.main,button.second{display:block;width:100%;border:0;border-radius:14px;padding:15px;font-size:17px;font-weight:600;margin:0 0 10px}
button.main{background:linear-gradient(135deg,#ff3399,#8b5cf6);color:#fff}
button.second{background:#24242c;color:#fff}
button:disabled{opacity:.5}
.error{color:#ff8fa3;min-height:1.4em;margin:0 0 10px}
.big{font-size:56px;text-align:center;margin:8px 0}
.center{text-align:center}
[hidden]{display:none!important}
</style>
</head>
<body>
<main>
<h1>Show me your notes</h1>
<p class="sub" id="line">Connecting to your teacher…</p>
<section id="capture" hidden>
<div class="card">
<p class="kind" id="kind">Your task</p>
<p class="task" id="task"></p>
<ul class="tips"><li>Lay the page flat in good light</li><li>Fill the screen with the page, one page per photo</li></ul>
</div>
<div class="grid" id="grid"></div>
<p class="error" id="error"></p>
<button class="main" id="camera" type="button">Take a photo of your page</button>
<button class="main" id="send" type="button" hidden>Send 1 page to my teacher</button>
<button class="second" id="choose" type="button">Choose from my photos</button>
<input id="camera-input" type="file" accept="image/*" capture="environment" hidden>
<input id="photos-input" type="file" accept="image/*" multiple hidden>
</section>
<section id="waiting" class="card center" hidden>
<p class="big">⏳</p>
<h2>Your teacher is checking</h2>
<p class="sub">Look at your computer: your pages are on the whiteboard.</p>
</section>
<section id="result" class="card center" hidden>
<p class="big" id="result-sign"></p>
<h2 id="result-title"></h2>
<p id="feedback"></p>
<p class="error" id="redo-error"></p>
<button class="main" id="redo" type="button"></button>
</section>
<section id="ended" class="card center" hidden>
<h2>This link has ended</h2>
<p class="sub">Scan the new code shown on your computer to send more pages.</p>
</section>
</main>
<script>
(function () {
  "use strict";
  var base = location.pathname.replace(/\/+$/, "");
  var manifest = document.createElement("link");
  manifest.rel = "manifest";
  manifest.href = base + "/manifest.webmanifest";
  document.head.appendChild(manifest);

  var $ = function (id) { return document.getElementById(id); };
  var maxPages = 8, round = null, gotState = false, ended = false, sending = false;
  var view = "capture", pages = [], nextKey = 1, timer = null, polling = false;
  var kinds = { write: "Write it in your notebook", draw: "Draw it in your notebook", solve: "Solve it in your notebook" };

  // Only where the phone allows it: without a tap on the page first, browsers refuse and complain.
  function vibrate(pattern) {
    var active = !navigator.userActivation || navigator.userActivation.hasBeenActive;
    try { if (navigator.vibrate && active) navigator.vibrate(pattern); } catch (e) {}
  }
  function ready() { return pages.filter(function (p) { return p.id && !p.busy; }).length; }
  function uploading() { return pages.some(function (p) { return p.busy; }); }
  function showError(text) { $("error").textContent = text || ""; }

  function render() {
    ["capture", "waiting", "result", "ended"].forEach(function (name) { $(name).hidden = view !== name; });
    if (view !== "capture") return;
    var grid = $("grid");
    while (grid.firstChild) grid.removeChild(grid.firstChild);
    pages.forEach(function (page, i) {
      var tile = document.createElement("div");
      tile.className = "thumb" + (page.busy ? " busy" : "");
      var img = document.createElement("img");
      img.alt = "";
      img.src = page.url;
      tile.appendChild(img);
      var num = document.createElement("span");
      num.className = "num";
      num.textContent = String(i + 1);
      tile.appendChild(num);
      var remove = document.createElement("button");
      remove.className = "remove";
      remove.type = "button";
      remove.textContent = "×";
      remove.setAttribute("aria-label", "Remove page " + (i + 1));
      remove.addEventListener("click", function () { removePage(page); });
      tile.appendChild(remove);
      grid.appendChild(tile);
    });
    var full = pages.length >= maxPages;
    if (!full) {
      var add = document.createElement("button");
      add.className = "add";
      add.type = "button";
      add.textContent = pages.length ? "Add a page" : "Take a photo";
      add.addEventListener("click", function () { $("camera-input").click(); });
      grid.appendChild(add);
    }
    var count = ready();
    $("camera").hidden = count > 0;
    var send = $("send");
    send.hidden = count === 0;
    send.textContent = count === 1 ? "Send 1 page to my teacher" : "Send " + count + " pages to my teacher";
    send.disabled = sending || uploading();
    var choose = $("choose");
    choose.hidden = full;
    choose.textContent = count > 0 ? "Add from my photos" : "Choose from my photos";
  }

  function showEnded() {
    ended = true;
    view = "ended";
    $("line").textContent = "Link ended";
    if (timer) clearTimeout(timer);
    timer = null;
    render();
  }

  function showResult(verdict) {
    var correct = !!verdict.correct;
    $("result-sign").textContent = correct ? "✓" : "↻";
    $("result-title").textContent = correct ? "Well done" : "Not quite yet";
    $("feedback").textContent = verdict.feedback || (correct ? "Your work is correct." : "Have another go.");
    var redo = $("redo");
    redo.className = correct ? "second" : "main";
    redo.textContent = correct ? "Send different pages" : "Redo and send again";
    $("redo-error").textContent = "";
  }

  function apply(state) {
    maxPages = state.max_pages || 8;
    var task = state.task || {};
    $("task").textContent = task.prompt || "Write your answer in your notebook, then send a photo.";
    $("kind").textContent = kinds[task.kind] || "Your task";
    var who = [task.learner, task.topic].filter(function (t) { return t; }).join(" · ");
    $("line").textContent = who || "Connected to your teacher";
    if (!gotState || state.round !== round) {
      round = state.round;
      pages = (state.pages || []).map(function (p) {
        return { key: nextKey++, id: p.id, busy: false, url: base + "/pages/" + encodeURIComponent(p.id) };
      });
    }
    gotState = true;
    if (state.status === "submitted" || state.status === "checking") {
      view = "waiting";
    } else if (state.status === "done" && state.verdict) {
      if (view !== "result") showResult(state.verdict);
      view = "result";
    } else if (view !== "capture") {
      view = "capture";
    }
    render();
  }

  function schedule() {
    if (timer) clearTimeout(timer);
    timer = null;
    if (!ended && !document.hidden) timer = setTimeout(poll, 1500);
  }

  function poll() {
    if (ended || polling) return;
    polling = true;
    fetch(base + "/state", { cache: "no-store" }).then(function (reply) {
      if (reply.status === 404) { showEnded(); return null; }
      if (!reply.ok) return null;
      return reply.json().then(apply);
    }).catch(function () {
      $("line").textContent = "Reconnecting… stay on the same Wi-Fi as your computer";
    }).then(function () { polling = false; schedule(); });
  }

  document.addEventListener("visibilitychange", function () {
    if (!document.hidden && !ended) { if (timer) clearTimeout(timer); timer = null; poll(); }
  });

  function errorOf(reply, fallback) {
    return reply.json().then(function (body) { return (body && body.error) || fallback; },
                             function () { return fallback; });
  }

  function shrink(file) {
    return new Promise(function (resolve, reject) {
      var url = URL.createObjectURL(file);
      var img = new Image();
      img.onload = function () {
        URL.revokeObjectURL(url);
        var scale = Math.min(1, 1800 / Math.max(img.naturalWidth, img.naturalHeight));
        var canvas = document.createElement("canvas");
        canvas.width = Math.max(1, Math.round(img.naturalWidth * scale));
        canvas.height = Math.max(1, Math.round(img.naturalHeight * scale));
        canvas.getContext("2d").drawImage(img, 0, 0, canvas.width, canvas.height);
        canvas.toBlob(function (blob) {
          if (blob) resolve(blob); else reject(new Error("This photo could not be read."));
        }, "image/jpeg", 0.85);
      };
      img.onerror = function () {
        URL.revokeObjectURL(url);
        var photo = /^image\//.test(file.type || "");
        reject(new Error(photo ? "This photo could not be read." : "That file is not a photo."));
      };
      img.src = url;
    });
  }

  function addFile(file) {
    var page = { key: nextKey++, id: null, busy: true, url: "" };
    pages.push(page);
    render();
    return shrink(file).then(function (blob) {
      page.url = URL.createObjectURL(blob);
      render();
      return fetch(base + "/pages", { method: "POST", headers: { "Content-Type": "image/jpeg" }, body: blob })
        .then(function (reply) {
          if (!reply.ok) {
            if (reply.status === 404) showEnded();
            return errorOf(reply, "The photo could not be sent.").then(function (text) { throw new Error(text); });
          }
          return reply.json();
        }, function () {
          throw new Error(navigator.onLine === false ? "You are offline. Join the same Wi-Fi as your computer."
                                                      : "The photo could not be sent. Try again.");
        });
    }).then(function (body) {
      page.id = body.id;
      page.busy = false;
      vibrate(12);
      render();
    }).catch(function (error) {
      pages = pages.filter(function (p) { return p !== page; });
      showError(navigator.onLine === false ? "You are offline. Join the same Wi-Fi as your computer."
                                           : (error && error.message) || "The photo could not be sent. Try again.");
      render();
    });
  }

  function addFiles(files) {
    showError("");
    var uploads = [];
    for (var i = 0; i < files.length; i++) {
      if (pages.length >= maxPages) {
        showError("You can send up to " + maxPages + " pages at once.");
        break;
      }
      uploads.push(addFile(files[i]));
    }
    return Promise.all(uploads);
  }

  function removePage(page) {
    pages = pages.filter(function (p) { return p !== page; });
    render();
    if (page.id) {
      fetch(base + "/pages/" + encodeURIComponent(page.id), { method: "DELETE" }).catch(function () {});
    }
  }

  function send() {
    if (sending || uploading() || !ready()) return;
    sending = true;
    showError("");
    render();
    fetch(base + "/submit", { method: "POST" }).then(function (reply) {
      if (!reply.ok) return errorOf(reply, "Could not send. Try again.").then(function (text) { throw new Error(text); });
      view = "waiting";
      vibrate([10, 60, 10]);
    }).catch(function (error) {
      showError((error && error.message) || "Could not send. Try again.");
    }).then(function () { sending = false; render(); });
  }

  function redo() {
    $("redo").disabled = true;
    fetch(base + "/redo", { method: "POST" }).then(function (reply) {
      if (!reply.ok) return errorOf(reply, "Could not send. Try again.").then(function (text) { throw new Error(text); });
      return reply.json().then(function (body) {
        pages = [];
        round = body.round;
        view = "capture";
        showError("");
        render();
      });
    }).catch(function (error) {
      $("redo-error").textContent = (error && error.message) || "Could not send. Try again.";
    }).then(function () { $("redo").disabled = false; });
  }

  $("camera").addEventListener("click", function () { $("camera-input").click(); });
  $("choose").addEventListener("click", function () { $("photos-input").click(); });
  $("send").addEventListener("click", send);
  $("redo").addEventListener("click", redo);
  ["camera-input", "photos-input"].forEach(function (id) {
    $(id).addEventListener("change", function (e) {
      var files = Array.prototype.slice.call(e.target.files || []);
      e.target.value = "";
      addFiles(files);
    });
  });

  render();
  poll();
})();
</script>
</body>
</html>
)HTML";

// Shown when the link is opened and its token is not in the session table. It has no script, so it
// neither polls nor recovers by itself; a new scan opens another address. The phone page has its
// own ended view for a session that ends while the page is open, so a change of wording belongs in
// both places.
constexpr std::string_view kEndedPage = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>This link has ended</title>
</head>
<body style="margin:0;background:#0b0b0e;color:#fff;font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,sans-serif;padding:32px">
<h1>This link has ended</h1>
<p style="opacity:.7">Scan the new code shown on your computer.</p>
</body>
</html>
)HTML";

// The SVG delimiter is needed here: the fill value url(#g) is followed by a double quote, and that
// pair of characters would close a raw string without a delimiter. The gradient id g is resolved
// inside this document. The second path fills the corner that the first one cuts off between
// (308,104) and (380,176), so the two must be moved together.
constexpr std::string_view kIcon = R"SVG(<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">
<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#FF3399"/><stop offset="1" stop-color="#8B5CF6"/></linearGradient></defs>
<rect width="512" height="512" rx="112" fill="url(#g)"/>
<path d="M152 104h156l72 72v232a24 24 0 0 1-24 24H152a24 24 0 0 1-24-24V128a24 24 0 0 1 24-24z" fill="#fff"/>
<path d="M308 104v48a24 24 0 0 0 24 24h48z" fill="#f3d9ea"/>
<g stroke="#FF3399" stroke-width="22" stroke-linecap="round"><path d="M180 240h152"/><path d="M180 296h152"/><path d="M180 352h88"/></g>
</svg>
)SVG";

}  // namespace

// The view points at a string literal, which lives as long as the program, so callers may keep it
// without copying. The same holds for the two functions below.
std::string_view phone_page_html() { return kPhonePage; }
std::string_view ended_page_html() { return kEndedPage; }
std::string_view icon_svg() { return kIcon; }

// Builds a new object per call because start_url differs between sessions; the rest is constant.
// The token is used as given, with no check that a session exists.
core::Json manifest_json(const std::string& token) {
    core::Json icon = core::Json::object();
    icon["src"] = "/icon.svg";
    // An SVG scales without loss, so one entry with "any" stands in for a list of pixel sizes.
    icon["sizes"] = "any";
    icon["type"] = "image/svg+xml";
    // Two purposes in one entry: the icon may be shown as it is or cropped to the shape the
    // launcher uses. Anything important in the drawing should therefore stay away from the edges.
    icon["purpose"] = "any maskable";
    core::Json out = core::Json::object();
    out["name"] = "Show me your notes";
    // The same short title as in the page's apple-mobile-web-app-title tag, which covers phones
    // that take the home-screen name from there.
    out["short_name"] = "My notes";
    out["display"] = "standalone";
    // An installed shortcut is tied to one session: token "abc" gives "/n/abc". Once that session
    // has left the table, the shortcut opens the ended page.
    out["start_url"] = "/n/" + token;
    // Both colours repeat the page's own background and its theme-color tag, so the start screen
    // passes into the page without a visible change. Change them together.
    out["background_color"] = "#0b0b0e";
    out["theme_color"] = "#0b0b0e";
    // array() with a one-element list makes the wrapping explicit. The manifest format wants a
    // list even for a single icon, and plain braces around one JSON value can be read as a copy of
    // that value.
    out["icons"] = core::Json::array({icon});
    return out;
}

}  // namespace handlers::note_scan
