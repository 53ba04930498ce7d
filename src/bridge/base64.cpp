#include "bridge/base64.h"

#include <array>
#include <string>

namespace pelvar::bridge {
namespace {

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

Status check_base64(std::string_view text) {
    std::uint32_t bits = 0;
    int symbols = 0;  // symbols of the current group of four
    std::size_t padding = 0, first_padding = 0, last_symbol = 0;

    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '=') {
            // Padding may only close a group that already holds two or three symbols.
            if (i % 4 < 2) return invalid_symbol('=', padding > 0 ? first_padding : i);
            if (padding++ == 0) first_padding = i;
            continue;
        }
        std::uint8_t value = kTable[byte];
        if (value == kInvalid) return invalid_symbol(byte, i);
        // A symbol after padding: the padding is what sits in the wrong place.
        if (padding > 0) return invalid_symbol('=', first_padding);
        bits = (bits << 6) | value;
        last_symbol = i;
        if (++symbols == 4) {
            bits = 0;
            symbols = 0;
        }
    }

    if (symbols == 1) return fail("Invalid input length: " + std::to_string(text.size()));
    if (text.size() % 4 != 0) return fail("Invalid padding");
    if (symbols == 0) return ok();

    // Two symbols carry one byte and four spare bits, three carry two bytes and two.
    int spare = symbols == 2 ? 4 : 2;
    if (bits & ((1u << spare) - 1)) {
        return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last_symbol])) +
                    ", offset " + std::to_string(last_symbol) + ".");
    }
    return ok();
}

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
        if (filled + bytes > out.size()) break;
        next_ += 4;
        bits <<= 6 * (4 - symbols);
        out[filled++] = static_cast<std::uint8_t>(bits >> 16);
        if (bytes > 1) out[filled++] = static_cast<std::uint8_t>(bits >> 8);
        if (bytes > 2) out[filled++] = static_cast<std::uint8_t>(bits);
    }
    return filled;
}

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    if (auto checked = check_base64(text); !checked) return fail(checked.error());
    std::vector<std::uint8_t> out(decoded_base64_size(text));
    Base64Reader reader(text);
    std::size_t filled = reader.read(out);
    out.resize(filled);
    return out;
}

}  // namespace pelvar::bridge
