/*
 * Exercises the embedded page store. Helpers Brotli-compress a test page into a table. The tests
 * check that serve_asset answers every URL with that one page, and that a damaged stream gives a
 * 500 text response. They also check that large streams inflate fully and that the compiled table
 * holds one self-contained document.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <string>
#include <vector>

#include "config/assets.hpp"
#include "config/settings.hpp"

namespace corvane::config {
namespace {

const std::string kPage = "<!DOCTYPE html>\n<html lang=\"en\"><body>page \xE2\x9C\x93</body></html>\n";

std::vector<std::uint8_t> compress(const std::string& text) {
  // Sized for the worst case, then cut to what the encoder wrote; the encoder uses quality 11,
  // window 22 and text mode.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string header(const krell::HttpResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    // Returns the first header with exactly this name, or "(none)", so a missing header fails with
    // a readable value.
    if (k == name) return v;
  }
  return "(none)";
}

std::string body(const krell::HttpResponse& r) { return std::string(r.body.begin(), r.body.end()); }

TEST(Assets, ServingAnswersThePageForEveryPath) {
  const auto stream = compress(kPage);
  EmbeddedAssetTable table;
  table.assets.emplace("/index.html", std::span<const std::uint8_t>(stream));
  // Every one of these gets the page with status 200, including unknown paths, undecodable
  // escapes, a query with a fragment, and a path under a file name.
  const char* urls[] = {"krell://localhost/",
                        "krell://localhost",
                        "krell://localhost/index.html",
                        "krell://localhost/index",
                        "krell://localhost/no/such/file",
                        "krell://localhost/index.html?v=2#top",
                        "krell://localhost/%69ndex.html",
                        "krell://localhost/%ff%fe/x.png",
                        "krell://localhost/index.html/"};
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    const auto r = serve_asset(table, url, "krell://localhost");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(body(r), kPage);
    // The type stays text/html even for a .png path. The origin is echoed back as the allowed
    // origin, and no CSP header is sent.
    EXPECT_EQ(header(r, "Content-Type"), "text/html");
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "krell://localhost");
    EXPECT_EQ(header(r, "Content-Security-Policy"), "(none)");
  }
}

TEST(Assets, DamagedStreamAnswers500WithItsText) {
  auto stream = compress(kPage);
  struct Case { const char* what; std::vector<std::uint8_t> bytes; };
  // Three kinds of damage: half the stream, bytes that do not decode, and one extra byte after a
  // complete stream. All three must be rejected.
  std::vector<std::uint8_t> truncated(stream.begin(), stream.begin() + static_cast<long>(stream.size() / 2));
  std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  std::vector<std::uint8_t> trailing = stream;
  trailing.push_back(0x00);
  const Case cases[] = {{"truncated", truncated}, {"garbage", garbage}, {"trailing bytes", trailing}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmbeddedAssetTable table;
    table.assets.emplace("/index.html", std::span<const std::uint8_t>(c.bytes));
    EXPECT_FALSE(asset_get(table, "/index.html"));
    const auto r = serve_asset(table, "krell://localhost/", "krell://localhost");
    EXPECT_EQ(r.status, 500);
    // The message names the path without its leading slash, with "/" read as index.html. In the
    // deeper request below, %62 is decoded and the query dropped, giving a/b.
    EXPECT_EQ(body(r), "asset not found: index.html");
    EXPECT_EQ(header(r, "Content-Type"), "text/plain");
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "krell://localhost");
    const auto deep = serve_asset(table, "krell://localhost/a/%62?q", "krell://localhost");
    EXPECT_EQ(body(deep), "asset not found: a/b");
  }
}

TEST(Assets, LookupDecompressesLargeStreamsAndHashesAreEmpty) {
  std::string big;
  // Builds at least 300000 bytes of rows whose numbers vary, so the compressed stream is long.
  for (int i = 0; big.size() < 300000; ++i) big += "<p>row " + std::to_string(i * 7919 % 100003) + "</p>\n";
  const auto stream = compress(big);
  EmbeddedAssetTable table;
  table.assets.emplace("/index.html", std::span<const std::uint8_t>(stream));
  auto got = asset_get(table, "/index.html");
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(got->begin(), got->end()), big);
  EXPECT_FALSE(asset_get(table, "/other.html"));
  EXPECT_TRUE(csp_hashes(table, "/index.html").empty());
}

TEST(Assets, TheCompiledPageIsOneDocument) {
  const auto table = embedded_assets();
  // Exactly one asset is compiled in. The page is checked for the quoted settings string and its
  // two font-family rules, and for having no external script or stylesheet.
  ASSERT_EQ(table.assets.size(), 1u);
  auto page = asset_get(table, "/index.html");
  ASSERT_TRUE(page);
  const std::string text(page->begin(), page->end());
  EXPECT_TRUE(text.starts_with("<!DOCTYPE html>"));
  EXPECT_NE(text.find("<html lang=\"en\">"), std::string::npos);
  // the settings are compiled into the script: the rail's address is there as a string
  EXPECT_NE(text.find("\"" + std::string(settings::rail) + "\""), std::string::npos);
  EXPECT_NE(text.find("font-family: 'Outfit'"), std::string::npos);
  EXPECT_NE(text.find("font-family: 'Space Grotesk'"), std::string::npos);
  EXPECT_EQ(text.find("<script src="), std::string::npos);
  EXPECT_EQ(text.find("stylesheet"), std::string::npos);
}

}  // namespace
}  // namespace corvane::config
