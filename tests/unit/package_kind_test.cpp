#include <gtest/gtest.h>

#include "shell/install/package_kind.h"

namespace pelvar {
namespace {

// Only a kind the release server names is taken; an empty mark (a build never packaged) and
// anything else give no kind, so the update check says "unknown".
TEST(PackageKind, MarkedTextGivesAKindOrNone) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"nsis", "nsis"}, {"msi", "msi"}, {"deb", "deb"}, {"rpm", "rpm"}, {"appimage", "appimage"},
        {"", std::nullopt}, {"MSI", std::nullopt}, {"nsis ", std::nullopt}, {"exe", std::nullopt},
    };
    for (const auto& [marked, kind] : cases) EXPECT_EQ(recognised_package_kind(marked), kind) << marked;
}

}  // namespace
}  // namespace pelvar
