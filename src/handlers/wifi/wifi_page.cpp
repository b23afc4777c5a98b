// The Wi-Fi upload page's text (see wifi_page.h). File names are shown with textContent only.
#include "handlers/wifi/wifi_page.h"

namespace handlers::wifi {

namespace {

// A complete upload page with its style and script in one text, so the browser needs no second
// request to show it. Photos and gallery images are staged in a grid where they can be reordered
// or removed, then renamed by position and sent; chosen PDFs skip the staging. Both ways end in
// sendAll, which posts one file at a time to /upload and starts the next when the last has
// settled, whether it succeeded or not. The query accept=images switches the wording, the file
// prefix and the picker to images.
constexpr std::string_view kPage = R"PAGE(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>DI-Rorevo · Upload</title>
<link rel="icon" href="data:,">
<style>
body{margin:0;font-family:system-ui,sans-serif;background:#111418;color:#e8eaed}
.brand{display:flex;align-items:center;gap:10px;padding:14px 18px;background:linear-gradient(90deg,#4f46e5,#06b6d4);font-weight:600}
.panel{margin:16px;padding:16px;border-radius:12px;background:#1c2128}
h2{margin:0 0 6px;font-size:18px}p{margin:0 0 14px;color:#9aa4b2}
button{display:block;width:100%;margin:8px 0;padding:14px;border:0;border-radius:10px;background:#2d333b;color:#e8eaed;font-size:16px}
button.primary{background:#4f46e5}
.grid{display:grid;grid-template-columns:repeat(3,1fr);gap:8px}
.cell{position:relative;aspect-ratio:3/4;background:#000;border-radius:6px;overflow:hidden}
.cell img{width:100%;height:100%;object-fit:cover}
.cell .tools{position:absolute;bottom:0;left:0;right:0;display:flex}
.cell .tools button{margin:0;padding:4px;border-radius:0;font-size:12px;background:rgba(0,0,0,.6)}
.bar{height:6px;background:#2d333b;border-radius:3px;overflow:hidden;margin-top:10px}
.bar div{height:100%;width:0;background:#22c55e}
.hidden{display:none}
</style></head><body>
<div class="brand"><span>&#128228;</span><span id="brand">DI-Rorevo Upload</span></div>
<div class="panel">
<h2 id="heading">Send pages to your library</h2>
<p id="lead">Take a photo of each page, or pick an existing PDF from this phone.</p>
<button id="take" class="primary">Take Photo</button>
<button id="gallery" class="hidden">Choose from Gallery</button>
<button id="pdf">Choose PDF</button>
<input id="cameraInput" type="file" accept="image/*" capture="environment" class="hidden">
<input id="galleryInput" type="file" accept="image/*" multiple class="hidden">
<input id="fileInput" type="file" accept="application/pdf" multiple class="hidden">
</div>
<div class="panel hidden" id="staging">
<h2>Captured pages <span id="count"></span></h2>
<div class="grid" id="grid"></div>
<button id="more">Add another page</button>
<button id="send" class="primary"></button>
</div>
<div class="panel">
<div id="status"></div><div id="queue"></div>
<div class="bar"><div id="progress"></div></div>
</div>
<script>
(function(){
var q=new URLSearchParams(location.search);
var images=(q.get('accept')||'all').toLowerCase()==='images';
var ua=navigator.userAgent;
var ios=/iPhone|iPad|iPod/.test(ua)||(navigator.platform==='MacIntel'&&navigator.maxTouchPoints>1);
var mobile=ios||/Android/.test(ua);
var $=function(id){return document.getElementById(id);};
var staged=[];
var noun=images?['image','images']:['page','pages'];
if(images){
  $('brand').textContent='Send images to desktop';
  $('heading').textContent='Send images to your project';
  $('lead').textContent='Take a photo or pick existing images from this phone.';
  $('pdf').textContent='Choose Image';
  $('fileInput').accept='image/*';
}
if(mobile||images)$('gallery').classList.remove('hidden');
if(ios)$('gallery').textContent='Choose from Photos';
$('take').onclick=function(){$('cameraInput').click();};
$('more').onclick=function(){$('cameraInput').click();};
$('gallery').onclick=function(){$('galleryInput').click();};
$('pdf').onclick=function(){(images?$('galleryInput'):$('fileInput')).click();};
function stage(list){for(var i=0;i<list.length;i++)staged.push(list[i]);render();}
$('cameraInput').onchange=function(e){stage(e.target.files);e.target.value='';};
$('galleryInput').onchange=function(e){stage(e.target.files);e.target.value='';};
$('fileInput').onchange=function(e){var f=Array.prototype.slice.call(e.target.files);e.target.value='';sendAll(f);};
function plural(n){return n+' '+(n===1?noun[0]:noun[1]);}
function render(){
  var grid=$('grid');grid.textContent='';
  $('staging').classList.toggle('hidden',staged.length===0);
  $('count').textContent='('+plural(staged.length)+')';
  $('send').textContent=(images?'Send ':'Upload ')+plural(staged.length);
  staged.forEach(function(f,i){
    var cell=document.createElement('div');cell.className='cell';
    var img=document.createElement('img');img.src=URL.createObjectURL(f);img.alt='';cell.appendChild(img);
    var tools=document.createElement('div');tools.className='tools';
    [['\u2191',function(){if(i>0){staged.splice(i-1,0,staged.splice(i,1)[0]);render();}}],
     ['\u2193',function(){if(i<staged.length-1){staged.splice(i+1,0,staged.splice(i,1)[0]);render();}}],
     ['\u2715',function(){staged.splice(i,1);render();}]].forEach(function(t){
      var b=document.createElement('button');b.textContent=t[0];b.onclick=t[1];tools.appendChild(b);});
    cell.appendChild(tools);grid.appendChild(cell);
  });
}
$('send').onclick=function(){
  var prefix=images?'image_':'page_';
  var files=staged.map(function(f,i){
    var m=/\.([A-Za-z0-9]+)$/.exec(f.name);
    var name=prefix+String(i+1).padStart(3,'0')+(m?'.'+m[1]:'.jpg');
    return new File([f],name,{type:f.type});
  });
  staged=[];render();sendAll(files);
};
function status(t){$('status').textContent=t;}
function progress(p){$('progress').style.width=p+'%';}
function sendOne(file){
  return new Promise(function(done){
    var form=new FormData();form.append('file',file,file.name);
    var x=new XMLHttpRequest();x.open('POST','/upload');x.timeout=120000;
    x.upload.onprogress=function(e){if(e.lengthComputable){var p=Math.round(e.loaded/e.total*95);progress(p);status('Uploading '+file.name+': '+p+'%');}};
    x.upload.onload=function(){progress(95);status(file.name+': waiting for server...');};
    x.onload=function(){
      if(x.status>=200&&x.status<300){progress(100);status(file.name+' sent');}
      else{var m='Upload failed';try{var j=JSON.parse(x.responseText);if(j&&j.error)m=j.error;}catch(e){}status('Error: '+m);}
      done();
    };
    x.onerror=function(){status('Connection error, please try again.');done();};
    x.ontimeout=function(){status('Upload timed out.');done();};
    x.onabort=function(){status('Upload canceled.');done();};
    x.send(form);
  });
}
function sendAll(files){
  var i=0;
  (function next(){
    if(i>=files.length){$('queue').textContent='Sent '+files.length+(files.length===1?' file':' files');return;}
    $('queue').textContent='File '+(i+1)+' of '+files.length+': '+files[i].name;
    progress(0);sendOne(files[i++]).then(next);
  })();
}
})();
</script></body></html>
)PAGE";

}  // namespace

// The view refers to a constant that lives as long as the program, so callers may keep it without
// a copy. The text is the same for each request, since the query is read by the script in the
// browser and not here. It holds a non-ASCII character in the title and is served as plain
// "text/html", so the charset line in its head is what tells the browser to read it as UTF-8. The
// script reads the "error" member of a failed reply, so the JSON error bodies of the upload
// handler have to keep that name.
std::string_view wifi_upload_page() { return kPage; }

}  // namespace handlers::wifi
