#pragma once

namespace alc
{
// A small built-in page, served as "index.html" when the bundle carries no
// UI: it shows that the plug-in runs and what the settings endpoint says.
// Complete HTML5 document, UTF-8.
const char* getFallbackPageHtml() noexcept;
} // namespace alc
