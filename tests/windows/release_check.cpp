// Reads Windows release files with the program's own code, as the updater on Windows would:
// the manifest, the entry chosen for windows-x86_64-nsis, the package's signature checked
// against the public key of an app.json, and the package kind by its first bytes.
//
//   release_check MANIFEST APP_JSON PACKAGE
//
// Prints "verified nsis|msi" and exits 0, or prints the failure text and exits 1.
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include <nlohmann/json.hpp>

#include "updates/manifest.h"
#include "updates/minisign.h"
#include "updates/package_format.h"

namespace {

std::vector<std::uint8_t> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int refuse(const std::string& text) {
    std::cout << text << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pelvar;
    if (argc != 4) {
        std::cerr << "usage: release_check MANIFEST APP_JSON PACKAGE\n";
        return 2;
    }
    std::ifstream manifest_file(argv[1]), settings_file(argv[2]);
    const auto json = nlohmann::json::parse(manifest_file, nullptr, false);
    const auto settings = nlohmann::json::parse(settings_file, nullptr, false);
    if (json.is_discarded() || settings.is_discarded()) return refuse("unreadable JSON");

    auto manifest = parse_manifest(json);
    if (!manifest) return refuse(manifest.error());
    auto entry = choose_package(*manifest, target_candidates("windows", "x86_64", std::string("nsis")));
    if (!entry) return refuse(entry.error());

    const auto package = read_file(argv[3]);
    const std::string pubkey = settings["plugins"]["updater"]["pubkey"];
    if (auto verified = verify_minisign(package, entry->signature, pubkey); !verified)
        return refuse(verified.error());
    auto prepared = prepare_package(package, {PackageKind::nsis, PackageKind::msi});
    if (!prepared) return refuse(prepared.error());
    std::cout << "verified " << (prepared->kind == PackageKind::msi ? "msi" : "nsis") << "\n";
    return 0;
}
