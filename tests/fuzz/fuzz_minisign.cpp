// Minisign verification of a package against the signature text and the key setting. The
// input is split at the first two NUL bytes: package, signature, key; a missing piece is
// taken from a real signature, so mutations reach past the base64 layer.
#include "fuzz.h"
#include "updates/minisign.h"

namespace {

// A key made with "minisign -G" for the harness alone (its secret half was not kept) and
// its prehashed signature of "hello\n".
constexpr std::string_view kKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOEQyMjk4RjQ5OTA0M0FCNgpSV1MyT2dTWjlKZ2lqZkllSm5EOWhUT2R3TnZOTFpuUTVYMEpQdzBBalpWcjZ2elpXZkxkak05VQo=";
constexpr std::string_view kSignature =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVTMk9nU1o5SmdpamFnbzdGQXV0eTQ1MGVpdHRWZjJKRDlncC85YXA1RkgrZ3o3N3l3RE5PdHhUTCtoQUpGYno0UFN6c09BcEVtOXo5dWJFdVh0dzFpVDJ4TW1qYmgybmcwPQp0cnVzdGVkIGNvbW1lbnQ6IHRpbWVzdGFtcDoxNzY1ODQ2NDgxCWZpbGU6aGVsbG8udHh0CWhhc2hlZApRMGljTmdHUzhJd0R3ck85R2U5WFMyRmJlT2N2dFZNZDJBWTdIWnhSZDhsOXJnMFNrQWNNd0RWbjdhcFAxVkRMOXBvL3JZZmJaTEdLNVpDd05pbmJDQT09Cg==";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = as_text(data, size);
    std::size_t first = input.find('\0');
    std::string_view package = input.substr(0, first);
    std::string_view signature = kSignature, key = kKey;
    if (first != std::string_view::npos) {
        std::string_view rest = input.substr(first + 1);
        std::size_t second = rest.find('\0');
        signature = rest.substr(0, second);
        if (second != std::string_view::npos) key = rest.substr(second + 1);
    }
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
    auto verified = pelvar::verify_minisign(bytes, signature, key);
    if (!verified) FUZZ_CHECK(!verified.error().empty());
    // With the real signature and key, only the signed bytes pass.
    if (first == std::string_view::npos) FUZZ_CHECK(verified.ok() == (package == "hello\n"));
    return 0;
}
