/*
 * Builds a whole HTML page, style and script included, as one string constant compiled into the
 * binary, so it can be shown with no file on disk. When the page loads, its script fetches the
 * global settings as JSON and prints them, indented by two spaces, below a status line. A failed
 * request or a body that does not parse ends in the catch branch, which shows the error text in
 * the same box.
 */
#include "web/FallbackPage.h"

namespace alc
{
// The adjacent literals join into one at compile time. The dash bytes sit outside the raw literals
// because a raw literal would keep \xe2 as four plain characters. The result has static storage,
// so callers must not free it.
const char* getFallbackPageHtml() noexcept
{
    // The em dash is written as UTF-8 bytes so the source stays ASCII.
    return R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Kolvane</title>
<style>
  html, body { height: 100%; margin: 0; }
  body {
    display: flex; align-items: center; justify-content: center;
    background: #151517; color: #EDECEC;
    font-family: -apple-system, "Segoe UI", Roboto, sans-serif;
  }
  main { display: flex; flex-direction: column; align-items: center; text-align: center; gap: 8px; }
  h1 { font-size: 18px; margin: 0; }
  p { font-size: 13px; color: #828293; margin: 0; }
  #status { font-size: 12px; color: #9DDDF0; }
  #jsonPreview {
    font-family: ui-monospace, Menlo, Consolas, monospace; font-size: 11px;
    color: #B7B7C0; background: #222224; border: 1px solid #303032; border-radius: 8px;
    max-width: 380px; max-height: 400px; overflow: auto;
    white-space: pre-wrap; word-break: break-word; text-align: left;
    margin: 0; padding: 8px; box-sizing: border-box;
  }
</style>
</head>
<body>
<main>
  <h1>Kolvane</h1>
  <p>Angular UI not built yet )HTML"
           "\xe2\x80\x94"
           R"HTML( showing library index</p>
  <div id="status">Loading library...</div>
  <pre id="jsonPreview"></pre>
</main>
<script>
  (function () {
    var status = document.getElementById("status");
    var preview = document.getElementById("jsonPreview");
    fetch("/api/global-settings.json")
      .then(function (response) { return response.json(); })
      .then(function (settings) {
        status.textContent = "Plugin running )HTML"
           "\xe2\x80\x94"
           R"HTML( build vst-ui to see the library";
        preview.textContent = JSON.stringify(settings, null, 2);
      })
      .catch(function (error) {
        status.textContent = "Plugin running";
        preview.textContent = String(error);
      });
  })();
</script>
</body>
</html>
)HTML";
}
} // namespace alc
