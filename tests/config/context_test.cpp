/*
 * Checks the context that build_generated_context builds from an empty embedded asset table. It
 * covers the app config's identity and disabled options, its single main window with fixed size
 * and switches, the package metadata, the icon, the one global script and the grant authority. The
 * expected values are literals, so a change to the generated configuration has to be mirrored
 * here.
 */
#include <gtest/gtest.h>

#include "config/app_config.hpp"

namespace corvane::config {
namespace {

TEST(Context, IdentityWindowAndPackage) {
  const auto ctx = build_generated_context(EmbeddedAssetTable{});
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->config.product_name, "Corvane Wallet");
  EXPECT_EQ(ctx->config.version, "0.1.0");
  EXPECT_EQ(ctx->config.identifier.size(), 14u);
  EXPECT_TRUE(ctx->config.identifier.ends_with(".wallet"));
  EXPECT_FALSE(ctx->config.content_security_policy);
  EXPECT_FALSE(ctx->config.freeze_prototype);
  EXPECT_FALSE(ctx->config.dev_url);
  ASSERT_EQ(ctx->config.windows.size(), 1u);
  const auto& w = ctx->config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Corvane Wallet");
  EXPECT_EQ(w.width, 1100);
  EXPECT_EQ(w.height, 760);
  EXPECT_TRUE(w.resizable && w.decorations && w.create && w.visible);
  EXPECT_FALSE(w.maximized || w.center || w.fullscreen || w.incognito);
  EXPECT_FALSE(w.min_width || w.max_width || w.x);
  EXPECT_EQ(ctx->package.name, "Corvane Wallet");
  EXPECT_EQ(krell::to_string(ctx->package.version), "0.1.0");
  EXPECT_EQ(ctx->package.description, "Corvane Wallet desktop shell");
  EXPECT_EQ(ctx->package.package_name, "corvane-wallet");
  EXPECT_EQ(ctx->icon.width, 32u);
  // 4096 RGBA bytes at 4 bytes per pixel are 1024 pixels, which at width 32 makes 32 rows.
  EXPECT_EQ(ctx->icon.rgba.size(), 4096u);
  ASSERT_EQ(ctx->global_scripts.size(), 1u);
  EXPECT_NE(ctx->global_scripts[0].find("__KRELL__"), std::string::npos);
  ASSERT_TRUE(ctx->authority);
  // The authority holds the same 92 allowed grants that main_window_grants yields in the policy
  // test.
  EXPECT_EQ(ctx->authority->grants.allowed.size(), 92u);
}

TEST(Context, SemanticVersions) {
  struct Case { const char* text; bool ok; };
  const Case cases[] = {{"0.1.0", true}, {"1.2.3-rc.1+b5", true}, {"1.2", false}, {"01.2.3", false},
                        {"1.2.3.4", false}, {"", false}, {"a.b.c", false}, {"1.2.3-", false}};
  // Only success or failure is compared here. The failing texts cover a missing part, a leading
  // zero, an extra part, empty text, non-digits and an empty pre-release after the dash.
  for (const Case& c : cases) EXPECT_EQ(krell::parse_semver(c.text).has_value(), c.ok) << c.text;
  EXPECT_EQ(krell::parse_semver("01.2.3").error(), "invalid semantic version \"01.2.3\"");
}

}  // namespace
}  // namespace corvane::config
