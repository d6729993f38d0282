#pragma once

namespace kelbo {

// True for letters, marks, numbers, punctuation, symbols and the ASCII space: the code points
// that a quoted text shows as themselves rather than as an escape.
bool isPrintableCodePoint(char32_t code_point);

}  // namespace kelbo
