#include "services/promo/offer_link.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "support/json/json.h"
#include "support/temp_dir.h"

namespace quillmere::testing {
namespace {

constexpr const char* kSite = "quillmere.dev";

// Links whose verdict depends on the fine print of URL parsing.
const std::vector<std::string> kLinks = {
    "https://quillmere.dev/",
    "https://quillmere.dev",
    "HTTPS://QUILLMERE.DEV/PATH?Q#F",
    "  \t https://quillmere.dev/ \n",
    "\x01https://quillmere.dev/\x1f",
    "ht\ttps://quill\nmere.dev/",
    "https:quillmere.dev/",
    "https:/quillmere.dev/",
    "https:\\\\quillmere.dev\\x",
    "https:///\\/quillmere.dev/",
    "https://evil.example\\@quillmere.dev/",
    "https://evil.example\\.quillmere.dev/",
    "https://quillmere.dev\\@evil.example/",
    "https://user:pass@quillmere.dev/",
    "https://quillmere.dev@evil.example/",
    "https://a@b@quillmere.dev/",
    "https://@quillmere.dev/",
    "https://user@/",
    "https://quillmere.dev:443/",
    "https://quillmere.dev:/",
    "https://quillmere.dev:65535/",
    "https://quillmere.dev:65536/",
    "https://quillmere.dev:8x/",
    "https://quillmere.dev:-1/",
    "https://%71uillmere.dev/",
    "https://quillmere%2Edev/",
    "https://quillmere%2edev./",
    "https://quillmere%252Edev/",
    "https://quill%00mere.dev/",
    "https://quillmere.dev%/",
    "https://quillmere.dev./",
    "https://quillmere.dev../",
    "https://.quillmere.dev/",
    "https://www.quillmere.dev/",
    "https://quillmere.dev.evil.example/",
    "https://quillmere.devx/",
    "https://ｑｕｉｌｌｍｅｒｅ．ｄｅｖ/",
    "https://quillmere。dev/",
    "https://QUİLLMERE.dev/",
    "https://quil\u00adlmere.dev/",
    "https://quillmere.dev\u200b/",
    "https://quillmère.dev/",
    "https://xn--quillmre-6za.dev/",
    "https://quillmere.dev\u2024/",
    "https://127.0.0.1/",
    "https://0x7f.1/",
    "https://[::1]/",
    "https://[quillmere.dev]/",
    "https://quillmere.dev%20/",
    "https://quill mere.dev/",
    "https://quillmere.dev#@evil.example",
    "https://quillmere.dev?@evil.example",
    "https://",
    "https:",
    "https",
    "http://quillmere.dev/",
    "//quillmere.dev/",
    "ftp://quillmere.dev/",
    "javascript:alert(1)//quillmere.dev",
    "https\\://quillmere.dev/",
    "1https://quillmere.dev/",
    "https+x://quillmere.dev/",
    "",
};

// Node's own URL parser on every link: [ok, protocol, hostname] each.
Json node_verdicts(const std::vector<std::string>& links) {
  TempDir dir;
  const auto input = dir.write_file("links.json", Json(links).dump());
  const auto script = dir.write_file("verdicts.js", R"(
const links = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
console.log(JSON.stringify(links.map((link) => {
  try { const u = new URL(link); return [true, u.protocol, u.hostname]; } catch (e) { return [false, '', '']; }
})));
)");
  const std::string command = "node " + script.string() + " " + input.string() + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return nullptr;
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  const Json parsed = Json::parse(out, nullptr, false);
  return parsed.is_array() ? parsed : Json(nullptr);
}

TEST(OfferLink, AgreesWithNodesUrlParser) {
  if (std::system("node --version >/dev/null 2>&1") != 0) {
    if (std::getenv("CI")) FAIL() << "node is needed to compare URL verdicts";
    GTEST_SKIP() << "node is not installed";
  }
  const Json verdicts = node_verdicts(kLinks);
  ASSERT_TRUE(verdicts.is_array());
  ASSERT_EQ(verdicts.size(), kLinks.size());
  int passing = 0;
  for (std::size_t i = 0; i < kLinks.size(); ++i) {
    const Json& v = verdicts[i];
    const bool node_says = v[0].get<bool>() && v[1] == "https:" && v[2] == kSite;
    passing += node_says;
    EXPECT_EQ(offer_link_on_site(kLinks[i], kSite), node_says)
        << Json(kLinks[i]).dump() << " node: " << v.dump();
  }
  EXPECT_GE(passing, 10);  // the table holds links of both verdicts
}

}  // namespace
}  // namespace quillmere::testing
