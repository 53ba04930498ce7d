// Strict base64 as the page sends file bytes, and the minisign layer's own decoder: what
// decodes is canonical, so encoding it again gives the input back.
#include "bridge/base64.h"
#include "fuzz.h"
#include "updates/minisign.h"

namespace {

std::string encode(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t n = std::uint32_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= std::uint32_t(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= bytes[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = as_text(data, size);
    auto strict = pelvar::bridge::decode_base64(text);
    if (strict) {
        FUZZ_CHECK(encode(strict.value()) == text);
    } else {
        FUZZ_CHECK(!strict.error().empty());
    }
    auto lenient = pelvar::decode_base64(text);
    if (lenient && strict) FUZZ_CHECK(*lenient == strict.value());
    return 0;
}
