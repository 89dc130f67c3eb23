#pragma once

#include <string>

namespace ombrel {

// The host's name in the browsers' native-messaging registries and in the extension.
inline constexpr char kHostName[] = "app.ombrel.browser";

// The manifest that tells a browser where the host is and which extension may start it. Chromium and
// Chrome name the extension by origin ("allowed_origins"), Firefox by add-on id ("allowed_extensions").
enum class BrowserFamily { chromium, firefox };
[[nodiscard]] std::string hostManifest(BrowserFamily family, const std::string& hostPath);

// Writes (install) or removes the per-user manifests of Chromium (~/.config/chromium), Chrome
// (~/.config/google-chrome) and Firefox (~/.mozilla), pointing at the running program. Prints what it
// did; returns the exit status.
int installHostManifests(bool install, const char* argv0);

} // namespace ombrel
