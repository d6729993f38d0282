#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelbo {

// The %q form of a text: double quotes around it; `"` and `\` escaped with a backslash;
// \a \b \f \n \r \t \v for those controls; other non-printable code points as \xNN (below
// U+0080), \uNNNN or \UNNNNNNNN; each byte of invalid UTF-8 as \xNN; printable Unicode as is.
std::string quote(std::string_view text);

// The %q form of a single character, in single quotes ('x', '\'', '\x00'); a byte value is
// taken as the code point of that number.
std::string quoteCharacter(char32_t code_point);

// The %#q form of a list of words: "[" + the words separated by blanks + "]", each word in
// backquotes when it can be written that way (no backquote, no control character other than
// tab, valid UTF-8, no U+FEFF), in its %q form otherwise.
std::string quoteWordList(const std::vector<std::string>& words);

// The text with every control character escaped, so that it cannot end or rewrite the line it
// is shown on: \a \b \f \n \r \t \v for those controls, other C0 and C1 controls, DEL, the line
// and paragraph separators and the bidirectional overrides as \xNN or \uNNNN, and each byte of
// invalid UTF-8 as \xNN. Everything else, backslashes and non-ASCII text included, is kept.
std::string escapeControls(std::string_view text);

}  // namespace kelbo
