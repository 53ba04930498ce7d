/*
 * Fetches a text argument from a page request and words the failure when it is absent or of
 * another type. The copying reader holds all the checks and messages; the moving one handles only
 * the good case itself and leaves the rest to it. Type errors pass through the JSON description,
 * which writes floats without exponents.
 */
#include "bridge/command_args.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace pelvar::bridge {
namespace {

// A float in plain decimal digits, never with an exponent, and with ".0" when it has no
// fraction: 1e21 reads "1000000000000000000000.0".
std::string plain_decimal(double value) {
    // NaN and infinity have no exponent part, which the parsing below depends on.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    // Without a precision this gives the shortest digits that read back as the same value, well
    // within 64 characters.
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    std::string text(buffer, end);
    bool negative = text[0] == '-';
    if (negative) text.erase(0, 1);
    auto e = text.find('e');
    int exponent = std::atoi(text.c_str() + e + 1);
    std::string digits;
    for (char c : text.substr(0, e))
        if (c != '.') digits += c;
    // digits = d1 d2 d3 ..., the value is 0.d1d2d3... * 10^(exponent + 1)
    int point = exponent + 1;
    std::string out;
    // 0.00015 arrives as "1.5e-04": digits "15", point -3, so three zeros go in front.
    if (point <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        // 1e21 has one digit and point 22, so 21 zeros follow.
        out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
        // 12.5 arrives as "1.25e+01": digits "125", point 2, split after "12".
        out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return negative ? "-" + out : out;
}

std::string prefix(std::string_view key, const std::string& command) {
    return "invalid args `" + std::string(key) + "` for command `" + command + "`: ";
}

}  // namespace

// Two integer cases are needed because the JSON library keeps signed and unsigned values apart,
// and reading the upper unsigned range as signed would change the number.
std::string json_type_description(const nlohmann::json& value) {
    using T = nlohmann::json::value_t;
    switch (value.type()) {
        case T::null: return "null";
        case T::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case T::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case T::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case T::number_float: return "floating point `" + plain_decimal(value.get<double>()) + "`";
        case T::string: return "string " + value.dump();
        case T::array: return "sequence";
        case T::object: return "map";
        default: return "unexpected value";
    }
}

Result<std::string> text_arg(const IpcRequest& request, std::string_view key) {
    const std::string& command = request.command;
    // Tested first, so a bytes call gets this message and not one about a missing key.
    if (request.bytes_payload) {
        return fail(prefix(key, command) + "command " + command + " expected a value for key " +
                    std::string(key) + " but the IPC call used a bytes payload");
    }
    // Stays null for arguments that are not an object, which then count as a missing key.
    const nlohmann::json* value = nullptr;
    if (request.args.is_object()) {
        auto it = request.args.find(key);
        if (it != request.args.end()) value = &*it;
    }
    if (!value) {
        return fail(prefix(key, command) + "command " + command + " missing required key " + std::string(key));
    }
    if (!value->is_string())
        return fail(prefix(key, command) + "invalid type: " + json_type_description(*value) + ", expected a string");
    return value->get<std::string>();
}

// A success leaves the argument in the request as a moved-from string, so take each key once.
// Nothing is moved on the failure path.
Result<std::string> take_text_arg(IpcRequest& request, std::string_view key) {
    if (!request.bytes_payload && request.args.is_object()) {
        auto it = request.args.find(key);
        if (it != request.args.end() && it->is_string()) return std::move(it->get_ref<std::string&>());
    }
    return text_arg(request, key);
}

}  // namespace pelvar::bridge
