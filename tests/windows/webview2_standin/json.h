// Just enough JSON for the stand-in: reads one command line or checks a posted message,
// and quotes strings for the log. Strings stay UTF-8.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin::json {

// Turns one UTF-8 JSON text into a tree of values and, the other way, escapes text into a JSON
// string literal. parse() hands the text to a Parser, whose cursor i_ moves forward as value()
// looks at the next character and picks object(), array(), string() or number(); the first two
// call value() again for what they contain. A false from any step unwinds the whole parse into an
// empty optional, so a caller never gets a half-read tree.
struct Value {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string text;                      // a string's content
    std::vector<Value> items;              // an array's elements
    std::map<std::string, Value> members;  // an object's members
    std::string raw;                       // the value exactly as written in the source

    // The pointer leads into this value's own map, so it lasts only as long as that entry. A value
    // that is not an object has no members and gives null.
    const Value* find(const std::string& key) const {
        const auto it = members.find(key);
        return it == members.end() ? nullptr : &it->second;
    }
    std::string string_or(const std::string& key, const std::string& fallback) const {
        const Value* v = find(key);
        return v && v->type == Type::String ? v->text : fallback;
    }
    // A member of another type counts as absent: for {"n":"5"}, number_or("n", 1) gives 1.
    double number_or(const std::string& key, double fallback) const {
        const Value* v = find(key);
        return v && v->type == Type::Number ? v->number : fallback;
    }
    bool bool_or(const std::string& key, bool fallback) const {
        const Value* v = find(key);
        return v && v->type == Type::Bool ? v->boolean : fallback;
    }
};

namespace detail {

class Parser {
public:
    // Keeps only a view, so the text must outlive the parser; the values it produces own copies.
    explicit Parser(std::string_view s) : s_(s) {}

    std::optional<Value> document() {
        Value v;
        if (!value(v, 0)) return std::nullopt;
        space();
        // Only whitespace may follow the value: "{} x" fails here, while "{}" and a newline
        // passes.
        if (i_ != s_.size()) return std::nullopt;
        return v;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;

    void space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    // The cursor moves only on a match, so value() can try one word after another from the same
    // place. In "truex" the leftover x is refused by whoever reads on.
    bool literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }
    bool value(Value& v, int depth) {
        // Bounds the recursion through object() and array(). The outermost value has depth 0, so
        // 65 nested brackets parse and the 66th fails.
        if (depth > 64) return false;
        space();
        if (i_ >= s_.size()) return false;
        // Taken after the leading whitespace, so raw starts at the value's first character;
        // whitespace inside an object or array stays in it.
        const std::size_t start = i_;
        bool ok = false;
        const char c = s_[i_];
        if (c == '{') {
            v.type = Value::Type::Object;
            ok = object(v, depth);
        } else if (c == '[') {
            v.type = Value::Type::Array;
            ok = array(v, depth);
        } else if (c == '"') {
            v.type = Value::Type::String;
            ok = string(v.text);
        } else if (literal("true")) {
            v.type = Value::Type::Bool;
            v.boolean = ok = true;
        } else if (literal("false")) {
            v.type = Value::Type::Bool;
            ok = true;
        } else if (literal("null")) {
            // The type needs no setting, as each caller passes a fresh Value, which starts as
            // Null.
            ok = true;
        } else {
            v.type = Value::Type::Number;
            ok = number(v.number);
        }
        if (ok) v.raw = std::string(s_.substr(start, i_ - start));
        return ok;
    }
    bool object(Value& v, int depth) {
        ++i_;
        space();
        if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
        for (;;) {
            space();
            std::string key;
            // A key is required on each pass, so the trailing comma in {"a":1,} fails here. The
            // empty object has already returned above.
            if (i_ >= s_.size() || s_[i_] != '"' || !string(key)) return false;
            space();
            if (i_ >= s_.size() || s_[i_++] != ':') return false;
            Value member;
            if (!value(member, depth + 1)) return false;
            // A repeated key overwrites the earlier one: {"a":1,"a":2} keeps 2.
            v.members[key] = std::move(member);
            space();
            if (i_ >= s_.size()) return false;
            if (s_[i_] == ',') { ++i_; continue; }
            return s_[i_++] == '}';
        }
    }
    bool array(Value& v, int depth) {
        ++i_;
        space();
        if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
        for (;;) {
            Value item;
            // After a comma another element must follow: in [1,] the bracket falls through to
            // number(), which finds no digit and fails.
            if (!value(item, depth + 1)) return false;
            v.items.push_back(std::move(item));
            space();
            if (i_ >= s_.size()) return false;
            if (s_[i_] == ',') { ++i_; continue; }
            return s_[i_++] == ']';
        }
    }
    bool number(double& out) {
        const std::size_t start = i_;
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        // Skips a run of digits and tells whether there was at least one, so "-", "1." and "1e"
        // are all refused.
        const auto digits = [&] {
            const std::size_t from = i_;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
            return i_ > from;
        };
        if (!digits()) return false;
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (!digits()) return false;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (!digits()) return false;
        }
        // strtod needs a terminated string and the view has no terminator, hence the copy of just
        // the scanned characters.
        out = std::strtod(std::string(s_.substr(start, i_ - start)).c_str(), nullptr);
        return true;
    }
    bool hex4(std::uint32_t& out) {
        if (i_ + 4 > s_.size()) return false;
        out = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_++];
            out <<= 4;
            if (c >= '0' && c <= '9') out |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') out |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') out |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
        }
        return true;
    }
    // The first byte carries the length mark and the top bits, each later byte six more bits: 0xE9
    // becomes C3 A9, and 0x20AC becomes E2 82 AC.
    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Expects the cursor on the opening quote, which both callers have checked, and leaves it just
    // past the closing one.
    bool string(std::string& out) {
        ++i_;
        while (i_ < s_.size()) {
            const char c = s_[i_++];
            if (c == '"') return true;
            // A raw control character must be escaped in JSON. Without the cast, UTF-8 bytes from
            // 0x80 up would be negative where char is signed and be refused too.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) return false;
            const char e = s_[i_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(i_, 2) == "\\u") {
                        i_ += 2;
                        std::uint32_t low = 0;
                        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                default: return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }
};

}  // namespace detail

inline std::optional<Value> parse(std::string_view text) { return detail::Parser(text).document(); }

// A JSON string literal for UTF-8 text.
inline std::string quote(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    static const char digits[] = "0123456789abcdef";
                    out += "\\u00";
                    out += digits[(c >> 4) & 0xF];
                    out += digits[c & 0xF];
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

}  // namespace standin::json
