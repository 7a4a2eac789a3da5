#ifndef HISCONV_CLI_WEB_ASSETS_H_
#define HISCONV_CLI_WEB_ASSETS_H_

// The window's page (ui/: HTML, CSS, JavaScript), embedded into the binary at build time. The
// server serves these and nothing else from its own bytes; it never serves files from disk.

#include <span>
#include <string_view>

namespace hisconv::cli {

struct WebAsset {
  std::string_view path;          // "/", "/app.js", ...
  std::string_view content_type;  // with its charset
  std::string_view body;
};

// Generated from ui/ by ui/embed.cmake.
std::span<const WebAsset> WebAssets();

}  // namespace hisconv::cli

#endif  // HISCONV_CLI_WEB_ASSETS_H_
