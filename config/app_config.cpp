/*
 * Builds the application context the shell layer needs: one main window, the shell settings, a 32
 * by 32 icon drawn in code, the command authority from the policy file and an asset handler.
 * build_generated_context assembles these and returns the error text instead of a context when the
 * version fails to parse or the authority cannot be built.
 */
#include "config/app_config.hpp"

#include <cmath>
#include <memory>

#include "config/policy.hpp"
#include "config/settings.hpp"
#include "platform/krell/bridge.hpp"

namespace corvane::config {

krell::WindowConfig main_window_config() {
  krell::WindowConfig w;
  // The label "main" is the window that main_window_grants gives the core default permissions to,
  // so the two must stay equal.
  w.label = "main";
  w.url = "index.html";
  w.title = "Corvane Wallet";
  w.width = 1100;
  w.height = 760;
  return w;
}

krell::ShellConfig shell_config() {
  krell::ShellConfig c;
  c.product_name = "Corvane Wallet";
  c.version = "0.1.0";
  c.identifier = std::string(settings::identifier);
  c.windows = {main_window_config()};
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  return c;
}

// The product's mark: a teal disc with a white ring, on transparency.
krell::Icon window_icon() {
  // The pixel buffer starts zeroed, so every pixel the loop skips stays fully transparent.
  krell::Icon icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4)};
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      // Distances run from pixel centres to (16, 16): pixel (25, 15) has dx 9.5, dy -0.5 and r
      // about 9.51, inside the ring band but within the gap on the right (dx > 4, |dy| < 4), so it
      // takes the disc colour.
      const double dx = x + 0.5 - 16.0, dy = y + 0.5 - 16.0;
      const double r = std::sqrt(dx * dx + dy * dy);
      std::uint8_t* p = &icon.rgba[(y * 32 + x) * 4];
      if (r > 15.5) continue;
      const bool ring = r > 8.0 && r < 11.0 && !(dx > 4.0 && std::abs(dy) < 4.0);
      p[0] = ring ? 255 : 15;
      p[1] = ring ? 255 : 118;
      p[2] = ring ? 255 : 110;
      p[3] = 255;
    }
  }
  return icon;
}

std::expected<krell::Context, std::string> build_generated_context(const EmbeddedAssetTable& assets) {
  krell::Context ctx;
  ctx.config = shell_config();
  // The shared copy lets the asset closure below keep the table alive after the caller's `assets`
  // is gone.
  auto owned = std::make_shared<const EmbeddedAssetTable>(assets);
  // The same text as shell_config's version; the two literals must be changed together.
  auto version = krell::parse_semver("0.1.0");
  if (!version) return std::unexpected(version.error());
  ctx.package = krell::PackageRecord{"Corvane Wallet", *version, "", "Corvane Wallet desktop shell", "corvane-wallet"};
  ctx.icon = window_icon();
  auto authority = command_authority();
  if (!authority) return std::unexpected(authority.error());
  ctx.authority = std::move(*authority);
  ctx.assets = [owned](std::string_view url, std::string_view origin) { return serve_asset(*owned, url, origin); };
  ctx.global_scripts = {krell::bridge_script()};
  return ctx;
}

}  // namespace corvane::config
