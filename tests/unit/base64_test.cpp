#include <gtest/gtest.h>

#include "bridge/base64.h"

namespace pelvar::bridge {
namespace {

struct DecodeCase {
    std::string input;
    std::string bytes;  // expected output, when `error` is empty
    std::string error;
};

const DecodeCase kCases[] = {
        {"", "", ""},
        {"YQ==", "a", ""},
        {"YWI=", "ab", ""},
        {"YWJj", "abc", ""},
        {"YWJjZA==", "abcd", ""},
        {"+/+/", "\xfb\xff\xbf", ""},
        {"AAAA", std::string("\0\0\0", 3), ""},
        // Bytes outside the alphabet, white space and URL-safe symbols.
        {"YW Jj", "", "Invalid symbol 32, offset 2."},
        {"YWJj\n", "", "Invalid symbol 10, offset 4."},
        {"YW-j", "", "Invalid symbol 45, offset 2."},
        {"YW_j", "", "Invalid symbol 95, offset 2."},
        {"\xc3\xa9YQ=", "", "Invalid symbol 195, offset 0."},
        // Padding where it cannot be: reported at the first "=".
        {"=", "", "Invalid symbol 61, offset 0."},
        {"Y===", "", "Invalid symbol 61, offset 1."},
        {"YQ=a", "", "Invalid symbol 61, offset 2."},
        {"YQ==YQ==", "", "Invalid symbol 61, offset 2."},
        {"YQ===", "", "Invalid symbol 61, offset 2."},
        {"YQ==\n", "", "Invalid symbol 10, offset 4."},
        // One symbol left over decodes to nothing.
        {"Y", "", "Invalid input length: 1"},
        {"YWJjZ", "", "Invalid input length: 5"},
        // Missing or surplus padding.
        {"YQ", "", "Invalid padding"},
        {"YQ=", "", "Invalid padding"},
        {"YWI", "", "Invalid padding"},
        {"YWJjYQ", "", "Invalid padding"},
        // Non-canonical: leftover bits of the last symbol set.
        {"YR==", "", "Invalid last symbol 82, offset 1."},
        {"YWJ=", "", "Invalid last symbol 74, offset 2."},
        {"YWJjYWJ=", "", "Invalid last symbol 74, offset 6."},
};

TEST(Base64, DecodesStrictStandardBase64) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        auto decoded = decode_base64(c.input);
        if (c.error.empty()) {
            ASSERT_TRUE(decoded.ok()) << decoded.error();
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.bytes);
        } else {
            ASSERT_FALSE(decoded.ok());
            EXPECT_EQ(decoded.error(), c.error);
        }
    }
}

// A text fed in pieces, cut anywhere, decodes to the same bytes or fails with the same text
// (offsets of the whole text) as the text in one piece.
TEST(Base64, StreamCutAnywhereAnswersLikeTheWholeText) {
    auto run = [](const std::string& text, std::size_t cut1, std::size_t cut2) -> Result<std::string> {
        Base64Stream stream;
        std::vector<std::uint8_t> out;
        for (auto piece : {std::string_view(text).substr(0, cut1), std::string_view(text).substr(cut1, cut2 - cut1),
                           std::string_view(text).substr(cut2)})
            if (auto fed = stream.feed(piece, &out); !fed) return fail(fed.error());
        if (auto finished = stream.finish(&out); !finished) return fail(finished.error());
        return std::string(out.begin(), out.end());
    };
    for (const auto& c : kCases) {
        for (std::size_t cut1 = 0; cut1 <= c.input.size(); ++cut1) {
            for (std::size_t cut2 = cut1; cut2 <= c.input.size(); ++cut2) {
                SCOPED_TRACE(c.input + " cut at " + std::to_string(cut1) + ", " + std::to_string(cut2));
                auto decoded = run(c.input, cut1, cut2);
                if (c.error.empty()) {
                    ASSERT_TRUE(decoded.ok()) << decoded.error();
                    EXPECT_EQ(decoded.value(), c.bytes);
                } else {
                    ASSERT_FALSE(decoded.ok());
                    EXPECT_EQ(decoded.error(), c.error);
                }
            }
        }
    }
}

TEST(Base64, DecodesEveryByteValue) {
    // "AAECAwQF...": the 256 byte values, encoded by the reference encoder of Python.
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    const std::string encoded =
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";
    auto decoded = decode_base64(encoded);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), all);
}

// The piecewise reader gives the same bytes as the whole decode, whatever the buffer size.
TEST(Base64, ReadsACheckedTextPieceByPiece) {
    for (const std::string text : {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYmFyIQ==", "AAECAwQFBgcICQoLDA0ODw=="}) {
        ASSERT_TRUE(check_base64(text).ok()) << text;
        auto whole = decode_base64(text);
        ASSERT_TRUE(whole.ok());
        EXPECT_EQ(decoded_base64_size(text), whole->size()) << text;
        for (std::size_t size : {3u, 4u, 7u, 1024u}) {
            Base64Reader reader(text);
            std::vector<std::uint8_t> out, buffer(size);
            while (std::size_t n = reader.read(buffer)) out.insert(out.end(), buffer.begin(), buffer.begin() + n);
            EXPECT_EQ(out, whole.value()) << text << " in pieces of " << size;
        }
    }
    EXPECT_EQ(check_base64("Zm9v!").error(), "Invalid symbol 33, offset 4.");
}

}  // namespace
}  // namespace pelvar::bridge
