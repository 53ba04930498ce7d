#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/base/result.h"
#include "shell/install/package_installer.h"

namespace pelvar {

enum class PackageFormat { nsis, msi, zip, appimage, deb };

// By the first bytes only; nullopt when none matches.
std::optional<PackageFormat> recognise_package(std::span<const std::uint8_t> bytes);

// The file-name extension that marks each kind inside a zip archive.
const char* kind_extension(PackageKind kind);

// The most a package may hold, downloaded or unpacked: far above any real release, far
// below what a hostile size field could make the program allocate.
inline constexpr std::uint64_t kDefaultPackageLimit = std::uint64_t{1} << 30;

struct UnpackedPackage {
    PackageKind kind;
    std::vector<std::uint8_t> bytes;
};

// The first entry whose extension names one of `kinds`. Entry names only choose the
// entry; they are never used as paths. The entry is read as a stream: the sizes the
// archive claims are checked against what it really holds, never allocated, and an entry
// larger than `limit` fails.
Result<UnpackedPackage> unpack_zip_entry(std::span<const std::uint8_t> archive,
                                         const std::vector<PackageKind>& kinds,
                                         std::uint64_t limit = kDefaultPackageLimit);

// A package ready for the installer: the downloaded bytes themselves, or the entry
// unpacked from a zip archive.
struct PreparedPackage {
    PackageKind kind;
    std::optional<std::vector<std::uint8_t>> unpacked;
};

// Recognises the package and, for a zip archive, unpacks it; the result is a kind this
// system installs.
Result<PreparedPackage> prepare_package(std::span<const std::uint8_t> bytes,
                                        const std::vector<PackageKind>& installable,
                                        std::uint64_t limit = kDefaultPackageLimit);

}  // namespace pelvar
