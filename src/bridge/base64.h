#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "shell/base/result.h"

namespace pelvar::bridge {

// Strict standard base64 (RFC 4648 alphabet): "=" padding required, length a multiple of
// four, zero leftover bits in the last symbol, no white space. The failure texts are the
// ones the page sees:
//   "Invalid symbol {byte}, offset {pos}."       a byte outside the alphabet, or misplaced "="
//   "Invalid input length: {n}"                  one symbol left over, which decodes to nothing
//   "Invalid padding"                            missing or surplus "="
//   "Invalid last symbol {byte}, offset {pos}."  non-zero leftover bits
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// The same checks and failure texts without decoding anything.
Status check_base64(std::string_view text);

// The same checks over a text that arrives in pieces, with the offsets of the whole text,
// decoding as it goes: the pieces are never joined.
class Base64Stream {
public:
    // Takes the next piece; its bytes are appended to `out` when one is given. A failure
    // ends the stream.
    Status feed(std::string_view chunk, std::vector<std::uint8_t>* out);
    // The checks that need the end of the text (length, padding, leftover bits), and the
    // last bytes.
    Status finish(std::vector<std::uint8_t>* out);
    // How many characters were fed.
    std::size_t length() const { return offset_; }

private:
    std::uint32_t bits_ = 0;
    int symbols_ = 0;  // symbols of the current group of four
    std::size_t offset_ = 0, padding_ = 0, first_padding_ = 0, last_symbol_ = 0;
    unsigned char last_byte_ = 0;
};

// How many bytes a text that passed check_base64 decodes to.
std::size_t decoded_base64_size(std::string_view checked);

// Decodes a text that passed check_base64 piece by piece, so a large payload never needs a
// whole decoded copy in memory. The text must outlive the reader.
class Base64Reader {
public:
    explicit Base64Reader(std::string_view checked) : text_(checked) {}
    // Fills `out` with the next bytes (whole groups of four symbols; give it at least 3
    // bytes) and says how many; 0 once everything is read.
    std::size_t read(std::span<std::uint8_t> out);

private:
    std::string_view text_;
    std::size_t next_ = 0;
};

}  // namespace pelvar::bridge
