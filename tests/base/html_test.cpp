#include "base/html.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelbo {
namespace {

struct EscapeCase {
  std::string text;
  std::string escaped;
};

TEST(HtmlEscaped, LeavesNoMarkupQuoteOrInvalidByteStanding) {
  const std::vector<EscapeCase> cases = {
      {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
      {"</script><script>alert(1)</script>",
       "&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      // breaking out of a quoted attribute, either quote
      {R"(" onmouseover="alert(1))", "&quot; onmouseover=&quot;alert(1)"},
      {"' autofocus onfocus='x", "&#39; autofocus onfocus=&#39;x"},
      // a reference already written is escaped again, so it shows as typed
      {"&amp; &lt;b&gt; &#60;", "&amp;amp; &amp;lt;b&amp;gt; &amp;#60;"},
      {"<!-- x --> <![CDATA[", "&lt;!-- x --&gt; &lt;![CDATA["},
      // invalid UTF-8 (a lone continuation byte, an overlong "<", a truncated sequence)
      {"a\x80z", "a\xEF\xBF\xBDz"},
      {"\xC0\xBCscript\xC0\xBE", "\xEF\xBF\xBD\xEF\xBF\xBDscript\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // valid UTF-8 and plain text pass through
      {"Grüße, 日本 🚀 `x` = y; /claude go", "Grüße, 日本 🚀 `x` = y; /claude go"},
      {"", ""},
  };
  for (const EscapeCase& c : cases) EXPECT_EQ(htmlEscaped(c.text), c.escaped) << c.text;
}

}  // namespace
}  // namespace kelbo
