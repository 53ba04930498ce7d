/*
 * Checks and decodes base64 with one lookup table built at compile time. Base64Stream keeps the
 * unfinished group and the running offset between pieces, so a group may straddle two of them;
 * feed takes the pieces in order and finish must come last. The whole-text functions are one feed
 * and one finish. Base64Reader repeats none of the checks and relies on the text having passed
 * them.
 */
#include "bridge/base64.h"

#include <array>
#include <string>

namespace pelvar::bridge {
namespace {

// Real symbol values are 0 to 63, so this mark cannot collide with one.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) v = kInvalid;
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}

constexpr auto kTable = make_table();

Failure invalid_symbol(unsigned char byte, std::size_t offset) {
    return fail("Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}

}  // namespace

// After a failure `out` may still have its enlarged size with unwritten bytes at the end, so its
// content must be dropped.
Status Base64Stream::feed(std::string_view chunk, std::vector<std::uint8_t>* out) {
    std::uint8_t* write = nullptr;
    std::size_t start = 0;
    if (out) {
        // Room for every whole group this chunk can complete; trimmed afterwards.
        start = out->size();
        // With 3 symbols pending and 6 characters arriving, 9 / 4 * 3 makes room for 6 bytes, two
        // whole groups.
        out->resize(start + (static_cast<std::size_t>(symbols_) + chunk.size()) / 4 * 3);
        write = out->data() + start;
    }
    std::uint8_t* const first = write;
    for (std::size_t at = 0; at < chunk.size(); ++at) {
        // Position in the whole text, which both the failure texts and the group arithmetic need.
        const std::size_t i = offset_ + at;
        auto byte = static_cast<unsigned char>(chunk[at]);
        // "QQ==" passes, with padding at 2 and 3. In "QQ===" the last "=" opens a new group, and
        // the failure names offset 2, where the padding began.
        if (byte == '=') {
            // Padding may only close a group that already holds two or three symbols.
            if (i % 4 < 2) return invalid_symbol('=', padding_ > 0 ? first_padding_ : i);
            if (padding_++ == 0) first_padding_ = i;
            continue;
        }
        std::uint8_t value = kTable[byte];
        if (value == kInvalid) return invalid_symbol(byte, i);
        // A symbol after padding: the padding is what sits in the wrong place.
        if (padding_ > 0) return invalid_symbol('=', first_padding_);
        // Six bits per symbol, first symbol highest: "TWFu" gives 19, 22, 5, 46, which is
        // 0x4D616E, the bytes "Man".
        bits_ = (bits_ << 6) | value;
        last_symbol_ = i;
        last_byte_ = byte;
        if (++symbols_ == 4) {
            if (write) {
                *write++ = static_cast<std::uint8_t>(bits_ >> 16);
                *write++ = static_cast<std::uint8_t>(bits_ >> 8);
                *write++ = static_cast<std::uint8_t>(bits_);
            }
            bits_ = 0;
            symbols_ = 0;
        }
    }
    offset_ += chunk.size();
    // Padding characters were counted as room but write nothing, so "QQ==" shrinks back to no
    // bytes here; finish appends its single byte.
    if (out) out->resize(start + static_cast<std::size_t>(write - first));
    return ok();
}

// The order of checks picks the message: "QUJDR" leaves one symbol and reports length 5, while
// "QQ" or "QQ=" gets as far as the padding failure.
Status Base64Stream::finish(std::vector<std::uint8_t>* out) {
    if (symbols_ == 1) return fail("Invalid input length: " + std::to_string(offset_));
    if (offset_ % 4 != 0) return fail("Invalid padding");
    if (symbols_ == 0) return ok();

    // Two symbols carry one byte and four spare bits, three carry two bytes and two.
    int spare = symbols_ == 2 ? 4 : 2;
    // "QQ==" holds 16 and 16, whose low four bits are zero, and yields 65. "QR==" ends in 17, so
    // bit 0 is set and it fails with symbol 82, offset 1.
    if (bits_ & ((1u << spare) - 1)) {
        return fail("Invalid last symbol " + std::to_string(last_byte_) + ", offset " + std::to_string(last_symbol_) +
                    ".");
    }
    if (out) {
        std::uint32_t bits = bits_ >> spare;
        if (symbols_ == 3) out->push_back(static_cast<std::uint8_t>(bits >> 8));
        out->push_back(static_cast<std::uint8_t>(bits));
    }
    return ok();
}

Status check_base64(std::string_view text) {
    Base64Stream stream;
    if (auto fed = stream.feed(text, nullptr); !fed) return fed;
    return stream.finish(nullptr);
}

// Each closing "=" takes one byte off: "QQ==" counts 3 - 2 = 1.
std::size_t decoded_base64_size(std::string_view checked) {
    std::size_t size = checked.size() / 4 * 3;
    if (!checked.empty() && checked.back() == '=') --size;
    if (checked.size() >= 2 && checked[checked.size() - 2] == '=') --size;
    return size;
}

std::size_t Base64Reader::read(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (next_ + 4 <= text_.size()) {
        std::uint32_t bits = 0;
        int symbols = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            char c = text_[next_ + i];
            if (c == '=') break;
            bits = (bits << 6) | kTable[static_cast<unsigned char>(c)];
            ++symbols;
        }
        // Two symbols make one byte, three two, four three.
        auto bytes = static_cast<std::size_t>(symbols - 1);
        // A group is never split: an 8-byte buffer receives 6 bytes and the next call resumes at
        // the third group. With less than 3 bytes of room, 0 could come back before the end.
        if (filled + bytes > out.size()) break;
        next_ += 4;
        // Moves a short group up to where a full one would sit, so the same shifts below pick out
        // its bytes.
        bits <<= 6 * (4 - symbols);
        out[filled++] = static_cast<std::uint8_t>(bits >> 16);
        if (bytes > 1) out[filled++] = static_cast<std::uint8_t>(bits >> 8);
        if (bytes > 2) out[filled++] = static_cast<std::uint8_t>(bits);
    }
    return filled;
}

// The reserve covers the largest possible result, so feed and finish append without reallocating.
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    Base64Stream stream;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    if (auto fed = stream.feed(text, &out); !fed) return fail(fed.error());
    if (auto finished = stream.finish(&out); !finished) return fail(finished.error());
    return out;
}

}  // namespace pelvar::bridge
