// The file-share server's pages (see file_share_pages.h).
#include "handlers/file_share/file_share_pages.h"

#include <nlohmann/json.hpp>

namespace handlers::file_share {

namespace {

// Holds the two HTML pages as raw string constants and turns them into the text that the routes
// send. The download page goes out unchanged, so one shared copy serves all requests, while the
// player page is copied for each request and gets its track data spliced in as a script block. The
// values in that block first pass through script_string_literal, which uses replace_all for the
// characters that JSON escaping leaves alone. The page scripts do the rest in the browser: one
// asks the status route about its file, the other loads the stream URL.
constexpr std::string_view kDownloadPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Download File</title>
<style>
body { font-family: system-ui, sans-serif; background: #f3f4f6; margin: 0; padding: 24px; color: #111827; }
.card { max-width: 420px; margin: 40px auto; background: #fff; border-radius: 12px; padding: 24px;
        box-shadow: 0 2px 8px rgba(0, 0, 0, 0.08); text-align: center; }
#file-name { font-weight: 600; word-break: break-all; margin: 12px 0 4px; }
#file-size { color: #6b7280; margin-bottom: 20px; }
#download-button { display: inline-block; background: #2563eb; color: #fff; text-decoration: none;
                   padding: 12px 24px; border-radius: 8px; font-size: 16px; }
#expired-notice { color: #b91c1c; }
.hidden { display: none !important; }
</style>
</head>
<body>
<div class="card">
<h1>Download File</h1>
<div id="file-name">Loading...</div>
<div id="file-size">Calculating size...</div>
<a id="download-button" href="#" role="button">Download File</a>
<p id="expired-notice" class="hidden">This link has expired or the file is no longer available.</p>
</div>
<script>
(function () {
  function formatSize(bytes) {
    if (bytes === 0) return '0 Bytes';
    var k = 1024;
    var sizes = ['Bytes', 'KB', 'MB', 'GB'];
    var i = Math.floor(Math.log(bytes) / Math.log(k));
    return parseFloat((bytes / Math.pow(k, i)).toFixed(2)) + ' ' + sizes[i];
  }
  var segments = window.location.pathname.split('/');
  var fileId = segments[segments.length - 1];
  var nameLine = document.getElementById('file-name');
  var sizeLine = document.getElementById('file-size');
  var button = document.getElementById('download-button');
  var notice = document.getElementById('expired-notice');
  function showExpired() {
    button.classList.add('hidden');
    notice.classList.remove('hidden');
  }
  fetch('/api/file-status/' + fileId)
    .then(function (response) { return response.json(); })
    .then(function (status) {
      if (!status.exists) { showExpired(); return; }
      nameLine.textContent = status.name;
      sizeLine.textContent = 'Size: ' + formatSize(status.size);
      button.setAttribute('href', '/download/' + fileId);
    })
    .catch(showExpired);
})();
</script>
</body>
</html>
)html";

// The body script reads window.PLAYER_DATA as soon as it runs and falls back to an empty object,
// in which case a track can still arrive by a LOAD_TRACK message. Its load() resolves the URL
// against the page's origin, resets the retry count and restarts the five-second slow-loading
// timer. Only media error code 2, a network error, is retried: the waits are 2000 ms, 4000 ms and
// then 8000 ms capped to 5000, after which further errors are ignored. If the browser refuses to
// start playback unasked, the rejected play() promise leads to the request to click play.
constexpr std::string_view kPlayerPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Duzive Podcast</title>
<style>
body { font-family: system-ui, sans-serif; background: #111827; color: #f9fafb; margin: 0; padding: 16px; }
header { font-size: 20px; font-weight: 700; text-align: center; margin-bottom: 16px; }
#artwork { width: 200px; height: 200px; margin: 0 auto 16px; border-radius: 16px;
           background: linear-gradient(135deg, #7c3aed, #2563eb); }
#track-title { text-align: center; font-size: 18px; font-weight: 600; word-break: break-word; }
#subtitle { text-align: center; color: #9ca3af; margin-bottom: 16px; }
#progress { height: 8px; background: #374151; border-radius: 4px; cursor: pointer; margin: 0 8px; }
#progress-fill { height: 100%; width: 0; background: #7c3aed; border-radius: 4px; }
#times { display: flex; justify-content: space-between; margin: 6px 8px 16px; color: #9ca3af; font-size: 13px; }
#controls { display: flex; justify-content: center; gap: 24px; }
#controls button { background: #374151; color: #fff; border: 0; border-radius: 50%; width: 56px; height: 56px; font-size: 20px; }
#status { text-align: center; color: #fbbf24; min-height: 1.4em; margin-top: 12px; }
</style>
</head>
<body>
<header>Duzive Podcast</header>
<div id="artwork" role="img" aria-label="Artwork"></div>
<div id="track-title">Loading...</div>
<div id="subtitle">Duzive Podcast Player</div>
<div id="progress" role="slider" aria-label="Progress"><div id="progress-fill"></div></div>
<div id="times"><span id="elapsed">0:00</span><span id="total">0:00</span></div>
<div id="controls">
<button id="previous" aria-label="Previous">&#9198;</button>
<button id="play-pause" aria-label="Play">&#9654;</button>
<button id="next" aria-label="Next">&#9197;</button>
</div>
<div id="status" role="status"></div>
<script>
(function () {
  var data = window.PLAYER_DATA || {};
  var audio = new Audio();
  audio.preload = 'auto';
  audio.crossOrigin = 'anonymous';
  var title = document.getElementById('track-title');
  var statusLine = document.getElementById('status');
  var playPause = document.getElementById('play-pause');
  var fill = document.getElementById('progress-fill');
  var elapsed = document.getElementById('elapsed');
  var total = document.getElementById('total');
  var retries = 0;
  var maxRetries = 3;
  var slowTimer = null;
  var currentUrl = '';
  window.duzivePlayer = audio;

  function clock(seconds) {
    if (!isFinite(seconds) || seconds < 0) seconds = 0;
    var whole = Math.floor(seconds);
    var s = whole % 60;
    return Math.floor(whole / 60) + ':' + (s < 10 ? '0' : '') + s;
  }
  function setStatus(text) { statusLine.textContent = text; }
  function showButton() {
    playPause.innerHTML = audio.paused ? '&#9654;' : '&#9208;';
    playPause.setAttribute('aria-label', audio.paused ? 'Play' : 'Pause');
  }
  function tryPlay() {
    var started = audio.play();
    if (started && started.catch) {
      started.catch(function () { setStatus('Click play to start'); showButton(); });
    }
  }
  function load(url, trackTitle) {
    currentUrl = new URL(url, window.location.origin).href;
    if (trackTitle !== undefined) title.textContent = trackTitle;
    retries = 0;
    audio.src = currentUrl;
    audio.load();
    clearTimeout(slowTimer);
    slowTimer = setTimeout(function () {
      if (audio.readyState < 4) setStatus('Loading taking longer than expected...');
    }, 5000);
    tryPlay();
  }

  audio.addEventListener('canplay', function () { setStatus(''); tryPlay(); });
  audio.addEventListener('canplaythrough', function () { clearTimeout(slowTimer); });
  audio.addEventListener('waiting', function () { setStatus('Buffering...'); });
  audio.addEventListener('stalled', function () { setStatus('Connection stalled - trying to resume...'); });
  audio.addEventListener('playing', function () { setStatus(''); showButton(); });
  audio.addEventListener('pause', showButton);
  audio.addEventListener('loadedmetadata', function () { total.textContent = clock(audio.duration); });
  audio.addEventListener('timeupdate', function () {
    elapsed.textContent = clock(audio.currentTime);
    if (audio.duration > 0) fill.style.width = (100 * audio.currentTime / audio.duration) + '%';
  });
  audio.addEventListener('error', function () {
    var error = audio.error;
    if (!error || error.code !== 2 || retries >= maxRetries) return;
    retries += 1;
    setStatus('Retrying... (' + retries + '/' + maxRetries + ')');
    var delay = Math.min(1000 * Math.pow(2, retries), 5000);
    setTimeout(function () {
      audio.src = currentUrl;
      audio.load();
      tryPlay();
    }, delay);
  });

  playPause.addEventListener('click', function () {
    if (audio.paused) { setStatus(''); tryPlay(); } else { audio.pause(); }
  });
  document.getElementById('progress').addEventListener('click', function (event) {
    var box = this.getBoundingClientRect();
    if (audio.duration > 0 && box.width > 0) {
      audio.currentTime = audio.duration * (event.clientX - box.left) / box.width;
    }
  });

  window.addEventListener('message', function (event) {
    var message = event.data || {};
    if (message.type === 'LOAD_TRACK') load(message.url, message.title);
    else if (message.type === 'PLAY') tryPlay();
    else if (message.type === 'PAUSE') audio.pause();
    else if (message.type === 'SEEK' && typeof message.time === 'number') audio.currentTime = message.time;
  });

  window.addEventListener('load', function () {
    if (window.parent && window.parent !== window) window.parent.postMessage({ type: 'PLAYER_READY' }, '*');
  });

  if (typeof data.title === 'string') title.textContent = data.title;
  if (data.streamUrl) load(data.streamUrl);
})();
</script>
</body>
</html>
)html";

// Works in place, from left to right. The pattern `from` must not be empty: an empty one matches
// at every position, so the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement that itself contained `from`
    // would not be replaced again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

// The text names no file, so one copy fits all shares. In its script a status without a file, a
// failed fetch and an unreadable answer all end in the same expiry notice with the button hidden.
// Sizes are divided in steps of 1024, so 1536 bytes is shown as "1.5 KB".
const std::string& download_page() {
    // Built once, on the first call, under the C++ guarantee that concurrent callers wait for a
    // static's initialisation; the reference stays valid until program exit.
    static const std::string page(kDownloadPage);
    return page;
}

std::string script_string_literal(std::string_view text) {
    // Indent -1 keeps the output on one line, and the replace handler puts U+FFFD in place of
    // invalid UTF-8, where the default handler would throw. Non-ASCII characters stay as they are
    // because ensure_ascii is false.
    std::string out = nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // This has to follow dump(), which would otherwise double the backslash. In a lone string
    // literal "<" can only stand inside the quotes, where the escape is valid.
    replace_all(out, "<", "\\u003c");
    // JSON allows U+2028 and U+2029 unescaped in strings, but older JavaScript engines treat them
    // as line ends, which would break the literal and with it the whole script block.
    replace_all(out, "\u2028", "\\u2028");
    replace_all(out, "\u2029", "\\u2029");
    return out;
}

std::string player_page(std::string_view id, std::string_view title) {
    // The id goes into streamUrl without percent-encoding. The page resolves this path against its
    // own origin, so the track is requested from the host and port that served the page.
    const std::string block = "<script>\nwindow.PLAYER_DATA = {\n  fileId: " + script_string_literal(id) +
                              ",\n  title: " + script_string_literal(title) +
                              ",\n  streamUrl: " + script_string_literal("/files/" + std::string(id)) + "\n};\n</script>\n";
    std::string page(kPlayerPage);
    // The block belongs in the head so that it runs before the body script that reads PLAYER_DATA.
    // The template must keep its closing head tag: without it find() would return npos and
    // insert() would throw.
    const std::size_t head_end = page.find("</head>");
    page.insert(head_end, block);
    return page;
}

}  // namespace handlers::file_share
