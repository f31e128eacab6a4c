#pragma once

#include <string>
#include <string_view>

namespace alc
{
// Decodes &amp; &lt; &gt; &quot; &apos; and numeric references (&#38; &#x26;)
// in UTF-8 text. A reference that is unknown or names no valid character is
// kept as written.
std::string decodeXmlCharacterReferences (std::string_view text);

// Escapes & < > and " for use inside a double-quoted attribute value.
std::string escapeXmlAttribute (std::string_view text);
} // namespace alc
