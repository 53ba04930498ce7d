#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/base/result.h"
#include "updates/semver.h"

namespace pelvar {

struct PlatformEntry {
    std::string url;
    std::string signature;
};

// The release server's description of its newest release.
struct ReleaseManifest {
    Semver version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // Present when the manifest names packages per target; then the top-level url and
    // signature are not used.
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::optional<std::string> url;
    std::optional<std::string> signature;
};

Result<ReleaseManifest> parse_manifest(const nlohmann::json& json);

// Target keys to look for, most specific first: {os}-{arch}-{kind}, then {os}-{arch}.
std::vector<std::string> target_candidates(const std::string& os, const std::string& arch,
                                           const std::optional<std::string>& kind);

// The package address and signature for this machine.
Result<PlatformEntry> choose_package(const ReleaseManifest& manifest,
                                     const std::vector<std::string>& candidates);

}  // namespace pelvar
