#pragma once

// The names under which downloads from the page are saved. A server (or the page itself,
// for blob: and data: files) suggests a name; it becomes one plain file name inside the
// download folder, never a path, never a hidden file, never the name of a file that is
// already there.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pelvar {

// Names are cut to this many bytes, so a number and the engine's working suffixes still
// fit the 255 bytes most file systems allow.
inline constexpr std::size_t kMaxDownloadNameBytes = 200;

// Used when nothing of the suggestion is left.
inline constexpr std::string_view kFallbackDownloadName = "download";

// The suggestion as one safe file name: valid UTF-8, no path separators (a path gives its
// last part that names a file: "../../relatorio.csv" is "relatorio.csv"), no control or
// bidirectional formatting characters, no leading dots or spaces, no trailing dots or
// spaces, at most kMaxDownloadNameBytes long with its extension kept.
std::string safe_download_name(std::string_view suggested);

// "relatorio.csv" with 2 gives "relatorio (2).csv"; 0 gives the name itself. Double
// extensions of archives stay together: "dados (1).tar.gz".
std::string numbered_download_name(std::string_view name, int number);

// The first of name, "name (1)", "name (2)" … for which `taken` says no; nothing when
// even the last number tried is taken.
std::optional<std::string> free_download_name(std::string_view name,
                                              const std::function<bool(const std::string&)>& taken);

}  // namespace pelvar
