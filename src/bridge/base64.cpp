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

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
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
            out.push_back(static_cast<std::uint8_t>(bits >> 16));
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
            out.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            symbols = 0;
        }
    }

    if (symbols == 1) return fail("Invalid input length: " + std::to_string(text.size()));
    if (text.size() % 4 != 0) return fail("Invalid padding");
    if (symbols == 0) return out;

    // Two symbols carry one byte and four spare bits, three carry two bytes and two.
    int spare = symbols == 2 ? 4 : 2;
    if (bits & ((1u << spare) - 1)) {
        return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last_symbol])) +
                    ", offset " + std::to_string(last_symbol) + ".");
    }
    bits >>= spare;
    if (symbols == 3) out.push_back(static_cast<std::uint8_t>(bits >> 8));
    out.push_back(static_cast<std::uint8_t>(bits));
    return out;
}

}  // namespace pelvar::bridge
