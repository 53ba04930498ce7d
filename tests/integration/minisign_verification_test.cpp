/*
 * Verifies packages against minisign signatures, then alters the data, the signature or the key
 * and compares the exact error text. A signature is handled as base64 of a whole text file, whose
 * lines hold the untrusted comment, the file signature, the trusted comment and the global
 * signature, in that order. The helpers undo that outer layer, change one line and encode the file
 * again, so that each failure has a single cause.
 */
#include <gtest/gtest.h>

#include "support/release_fixtures.h"
#include "updates/minisign.h"

namespace pelvar {
namespace {

using testing::base64;
using testing::sign;

// A view, not a copy: the string has to outlive the span.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// For text known to be valid base64, since the result is unwrapped without a test.
std::string unbase64(const std::string& text) {
    auto raw = decode_base64(text).value();
    return std::string(raw.begin(), raw.end());
}

// Rewrites one line of a signature file given as base64, keeping every other byte.
std::string edit_line(const std::string& signature, int line, const std::function<void(std::string&)>& edit) {
    std::string text = unbase64(signature);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Only text that ends in a newline becomes a line, so a last line without one would be
    // dropped.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // Lines count from 0, and at() throws if the file is shorter than the test expects.
    edit(lines.at(line));
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return base64(out);
}

// Flips a bit inside the binary payload of a base64 line.
void flip_in_base64(std::string& line, std::size_t at) {
    // `at` counts decoded bytes, not base64 characters. The length stays the same, so the line
    // still decodes and the failure comes from the signature check.
    std::string raw = unbase64(line);
    raw.at(at) ^= 0x01;
    line = base64(raw);
}

TEST(MinisignVerification, SignaturesMadeByTheMinisignTool) {
    testing::TempDir dir;
    auto key = testing::make_signing_key(dir.path, "release");
    auto other = testing::make_signing_key(dir.path, "other");
    std::string package(200000, 'p');
    package[0] = 'M';
    std::string flipped = package;
    // Turns one 'p' into 'P' (0x70 to 0x50) and keeps the length.
    flipped[1000] ^= 0x20;
    std::string prehashed = sign(key, package);
    std::string legacy = sign(key, package, true, "versão 0.3.2");
    EXPECT_EQ(unbase64(prehashed).substr(0, 18), "untrusted comment:");

    const std::string failed = "The signature verification failed";
    struct Row {
        const char* name;
        std::string data;
        std::string signature;
        std::string pubkey;
        std::string error;  // empty: verifies
    };
    // The trusted comment is covered by the global signature, so one added letter fails although
    // the package still matches its own signature.
    std::vector<Row> rows = {
        {"prehashed", package, prehashed, key.pubkey_base64, ""},
        {"legacy", package, legacy, key.pubkey_base64, ""},
        {"other key", package, sign(other, package), key.pubkey_base64,
         "The signature was created with a different key than the one provided"},
        {"flipped package byte, prehashed", flipped, prehashed, key.pubkey_base64, failed},
        {"flipped package byte, legacy", flipped, legacy, key.pubkey_base64, failed},
        {"trusted comment", package, edit_line(prehashed, 2, [](std::string& l) { l += "x"; }), key.pubkey_base64, failed},
        {"global signature", package, edit_line(prehashed, 3, [](std::string& l) { flip_in_base64(l, 10); }),
         key.pubkey_base64, failed},
        {"file signature", package, edit_line(legacy, 1, [](std::string& l) { flip_in_base64(l, 40); }),
         key.pubkey_base64, failed},
        {"unknown algorithm", package, edit_line(prehashed, 1, [](std::string& l) {
             // The line's first two bytes name the algorithm. Changing the second gives an unknown
             // one, reported as unsupported rather than as a failed verification.
             std::string raw = unbase64(l);
             raw[1] = 'x';
             l = base64(raw);
         }),
         key.pubkey_base64, "This signature algorithm is not supported by this implementation"},
        {"garbled signature line", package, edit_line(prehashed, 1, [](std::string& l) { l = "***"; }),
         key.pubkey_base64, "Invalid encoding in minisign data"},
        {"missing trusted comment", package, base64(unbase64(prehashed).substr(0, 150)), key.pubkey_base64,
         "Invalid encoding in minisign data"},
        {"garbled public key", package, prehashed, "bm90IGEga2V5", "Invalid encoding in minisign data"},
        {"empty package", "", prehashed, key.pubkey_base64, failed},
    };
    for (auto& row : rows) {
        auto verdict = verify_minisign(bytes_of(row.data), row.signature, row.pubkey);
        EXPECT_EQ(verdict.ok() ? "" : verdict.error(), row.error) << row.name;
    }

    // Here the outer base64 is bad, and the error quotes the input. In the "garbled signature
    // line" row the file decodes and only a line inside it is bad.
    auto garbled = verify_minisign(bytes_of(package), "not base64!", key.pubkey_base64);
    ASSERT_FALSE(garbled.ok());
    EXPECT_EQ(garbled.error(),
              "The signature not base64! could not be decoded, please check if it is a valid base64 string. "
              "The signature must be the contents of the package's `.sig` file, as a string.");
}

}  // namespace
}  // namespace pelvar
