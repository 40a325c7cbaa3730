#pragma once
// Decoding of HTML character references in text content, as a browser reads them: every named
// reference of the HTML standard (legacy names also without ";"), and decimal and hexadecimal
// numeric references.

#include <string>
#include <string_view>

namespace taskling {

// Replaces every character reference in UTF-8 text by the text it stands for. Numeric references
// follow the standard's rules: 0, surrogates and values past U+10FFFF become U+FFFD, and 0x80 to
// 0x9F are read as Windows-1252. Anything that is not a reference stays as it is.
[[nodiscard]] std::string decode_html_character_references(std::string_view text);

}  // namespace taskling
