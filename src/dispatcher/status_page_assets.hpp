#pragma once

#include <string_view>

namespace kelbo::dispatcher {

// The files of src/dispatcher/status_page/, embedded at build time. The page loads nothing
// else, so it works offline and under "default-src 'none'".

// The document, with "{{name}}" where the renderer puts a value: the style and script below,
// HTML-escaped outside text, and the rows of each table.
extern const std::string_view kStatusPageHtml;
extern const std::string_view kStatusPageStyle;
// Refreshes the tables from /slots, /queue and /history every few seconds, with the
// credentials the page itself was loaded with; writes outside text only as textContent.
// "{{linked_repo}}" is where the renderer names the repository whose issues it may link.
extern const std::string_view kStatusPageScript;

}  // namespace kelbo::dispatcher
