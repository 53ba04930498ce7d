// Downloaded package bytes: recognition and zip unpacking. Archives may claim any size;
// nothing may be allocated from a claim, and every failure has a text.
#include "fuzz.h"
#include "updates/package_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    const std::vector<pelvar::PackageKind> all = {pelvar::PackageKind::nsis, pelvar::PackageKind::msi,
                                                  pelvar::PackageKind::appimage, pelvar::PackageKind::deb};
    // A small limit keeps each run fast; the bound itself is what is under test.
    auto prepared = pelvar::prepare_package(bytes, all, 1 << 20);
    if (!prepared) {
        FUZZ_CHECK(!prepared.error().empty());
        FUZZ_CHECK(prepared.error() != "No error");
    } else if (prepared->unpacked) {
        FUZZ_CHECK(prepared->unpacked->size() <= (1u << 20));
    }
    auto entry = pelvar::unpack_zip_entry(bytes, all, 1 << 20);
    if (!entry) FUZZ_CHECK(entry.error() != "No error");
    return 0;
}
