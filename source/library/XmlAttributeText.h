#pragma once

#include <string>
#include <string_view>

namespace alc
{
// Decodes &amp; &lt; &gt; &quot; &apos; and numeric references (&#38; &#x26;)
// in UTF-8 text. A reference that is unknown or names no valid character is
// kept as written.
std::string decodeXmlCharacterReferences (std::string_view text);

// Escapes & < > and " for use inside a double-quoted attribute value, and
// every control character below 0x20 as a numeric reference ("&#9;", "&#10;"),
// so that a reader gets the very text back. (XML 1.0 readers accept only the
// references to TAB, LF and CR among those.)
std::string escapeXmlAttribute (std::string_view text);
} // namespace alc
