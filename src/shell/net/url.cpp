#include "shell/net/url.h"

#include <algorithm>
#include <charconv>

#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "shell/base/utf8.h"
#include "shell/net/idna.h"

namespace pelvar::url {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

void append_escaped(std::string& out, unsigned char byte) {
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

// The scheme at the start of `text`, or nothing when the text has none.
std::optional<std::string_view> scheme_prefix(std::string_view text) {
    if (text.empty() || !is_alpha(text[0])) return std::nullopt;
    for (std::size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == ':') return text.substr(0, i);
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return std::nullopt;
}

// Bytes the URL standard tolerates in a path, query or fragment but the strict grammar of
// the parser below does not: they are percent-encoded, as a browser would send them.
bool needs_escape(unsigned char c) {
    if (c >= 0x80 || c <= 0x20 || c == 0x7F) return true;
    switch (c) {
        case '"': case '<': case '>': case '`': case '{': case '}': case '|': case '^':
        case '[': case ']': case '\\':
            return true;
        default:
            return false;
    }
}

// Brings lenient input into the strict RFC 3986 form the parser accepts, the way the URL
// standard reads it: outer blanks and inner tabs/newlines dropped, slashes after a special
// scheme normalised, stray characters after the authority percent-encoded.
std::string prepare(std::string_view raw, std::string_view scheme, bool special) {
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string text;
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') text += c;

    std::string rest = text.substr(scheme.size() + 1);
    if (special) {
        std::replace(rest.begin(), rest.begin() + std::min(rest.find_first_of("?#"), rest.size()),
                     '\\', '/');
        if (lowered(scheme) == "file") {
            if (rest.rfind("//", 0) != 0) rest = (rest.rfind("/", 0) == 0 ? "//" : "///") + rest;
        } else {
            std::size_t slashes = rest.find_first_not_of('/');
            rest = "//" + rest.substr(std::min(slashes, rest.size()));
        }
    }

    std::string out(scheme);
    out += ':';
    std::size_t tail = 0;
    if (rest.rfind("//", 0) == 0) {
        tail = std::min(rest.find_first_of("/?#", 2), rest.size());
        // A special scheme's host may be an international name or carry bytes the strict
        // grammar has no place for: escaped here, read back by the host parser, which
        // refuses what no host may hold.
        // Its dots too: the strict grammar would take "1.2.3.4." for an IPv4 address
        // followed by stray text, where the standard reads the whole host.
        std::size_t at = rest.rfind('@', tail);
        std::size_t host_from = at == std::string::npos || at < 2 ? 2 : at + 1;
        bool bracketed = host_from < tail && rest[host_from] == '[';
        for (std::size_t i = 0; i < tail; ++i) {
            auto c = static_cast<unsigned char>(rest[i]);
            bool bracket = c == '[' || c == ']';
            bool host_dot = c == '.' && i >= host_from && !bracketed;
            if (special && ((!bracket && needs_escape(c)) || host_dot))
                append_escaped(out, c);
            else
                out += static_cast<char>(c);
        }
    }
    bool in_fragment = false;
    for (std::size_t i = tail; i < rest.size(); ++i) {
        auto c = static_cast<unsigned char>(rest[i]);
        if (c == '#' && in_fragment) {
            append_escaped(out, c);
        } else if (c == '%' && !(i + 2 < rest.size() && is_hex(rest[i + 1]) && is_hex(rest[i + 2]))) {
            append_escaped(out, c);
        } else if (needs_escape(c)) {
            append_escaped(out, c);
        } else {
            if (c == '#') in_fragment = true;
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The authority as the URL standard delimits it: from after "//" to the first "/", "?" or
// "#" (a backslash is already "/" for special schemes).
std::optional<std::string_view> authority_of(std::string_view prepared, std::size_t scheme_size) {
    std::string_view rest = prepared.substr(scheme_size + 1);
    if (rest.rfind("//", 0) != 0) return std::nullopt;
    rest.remove_prefix(2);
    return rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
}

// The standard's reading of an authority, which RFC 3986's grammar underneath does not
// share: the host ends at the first ":" outside brackets and only digits may follow, up to
// the end of the authority (the strict grammar stops the port at the first non-digit and
// takes the rest for a path: "h:x/" as host "h", path "x/"); a "@" or a ":" needs a host.
Status check_authority(std::string_view authority) {
    std::size_t at = authority.rfind('@');
    std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (at != std::string_view::npos && host_port.empty()) return fail("empty host");
    std::size_t from = 0;
    if (!host_port.empty() && host_port.front() == '[') {
        from = host_port.find(']');
        if (from == std::string_view::npos) return ok();  // the parser refuses it
    }
    std::size_t colon = host_port.find(':', from);
    if (colon == std::string_view::npos) return ok();
    if (colon == 0) return fail("empty host");
    std::string_view port = host_port.substr(colon + 1);
    if (!std::all_of(port.begin(), port.end(), is_digit)) return fail("invalid port number");
    return ok();
}

// The URL standard's IPv4 number: decimal, 0x-prefixed hexadecimal or 0-prefixed octal.
// Values beyond 32 bits are kept as "too large" rather than wrapped.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        int digit = is_digit(c) ? c - '0' : is_hex(c) ? hex_value(c) : 99;
        if (digit >= radix) return std::nullopt;
        value = std::min<std::uint64_t>(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit),
                                        std::uint64_t{1} << 40);
    }
    return value;
}

// Whether the last label (after a trailing dot is dropped) is a number, which makes the
// host an IPv4 address or nothing.
bool ends_in_number(std::string_view host) {
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    std::string_view last = host.substr(host.rfind('.') == std::string_view::npos ? 0 : host.rfind('.') + 1);
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
        return std::all_of(last.begin() + 2, last.end(), is_hex);
    return false;
}

Result<std::string> parse_ipv4(std::string_view host) {
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        std::size_t dot = host.find('.', from);
        parts.push_back(host.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
        if (dot == std::string_view::npos) break;
        from = dot + 1;
    }
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    if (parts.size() > 4) return fail("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = ipv4_number(part);
        if (!number) return fail("invalid IPv4 address");
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return fail("invalid IPv4 address");
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return fail("invalid IPv4 address");
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

bool forbidden_in_domain(unsigned char c) {
    if (c <= 0x20 || c == 0x7F) return true;
    switch (c) {
        case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
        case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// A bracketed IPv6 address in the URL standard's serialization: eight pieces in lower-case
// hexadecimal without leading zeros, the first longest run of two or more zero pieces
// written as "::", and an embedded IPv4 address as two pieces like any other
// ("[0:0::1]" is "[::1]", "[::ffff:127.0.0.1]" is "[::ffff:7f00:1]"). Two spellings of one
// address must give one host, or one origin would compare unequal to itself.
Result<std::string> serialize_ipv6(std::string_view bracketed) {
    auto address = boost::urls::parse_ipv6_address(bracketed.substr(1, bracketed.size() - 2));
    if (address.has_error()) return fail("invalid IPv6 address");
    const auto bytes = address->to_bytes();
    std::uint16_t pieces[8];
    for (std::size_t i = 0; i < 8; ++i) pieces[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    std::size_t run_from = 8, run_size = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t end = i;
        while (end < 8 && pieces[end] == 0) ++end;
        if (end - i > run_size) {
            run_from = i;
            run_size = end - i;
        }
        i = end == i ? i + 1 : end;
    }
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == run_from) {
            out += i == 0 ? "::" : ":";
            i += run_size - 1;
            continue;
        }
        char digits[4];
        auto written = std::to_chars(digits, digits + sizeof digits, pieces[i], 16);
        out.append(digits, written.ptr);
        if (i != 7) out += ':';
    }
    return out + "]";
}

// The host of a special URL as the URL standard reads it: percent-decoded, IDNA to ASCII
// (plain ASCII names are only lowered), no forbidden code point, and a host ending in a
// number read as an IPv4 address ("127.1" is 127.0.0.1).
Result<std::string> parse_special_host(std::string_view encoded) {
    if (!encoded.empty() && encoded.front() == '[') return serialize_ipv6(encoded);
    std::string domain = to_valid_utf8(percent_decode(encoded));
    bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string lower = lowered(domain);
    bool punycode = lower.rfind("xn--", 0) == 0 || lower.find(".xn--") != std::string::npos;
    std::string host;
    if (ascii && !punycode) {
        host = lower;
    } else {
        auto converted = platform::domain_to_ascii(domain);
        if (!converted) return fail("invalid international domain name");
        host = *converted;
    }
    if (host.empty()) return fail("empty host");
    if (std::any_of(host.begin(), host.end(), [](char c) { return forbidden_in_domain(static_cast<unsigned char>(c)); }))
        return fail("invalid domain character");
    if (ends_in_number(host)) return parse_ipv4(host);
    return host;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

bool is_web_address(std::string_view text) {
    auto parsed = parse_absolute(text);
    return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

Result<Url> parse_absolute(std::string_view text) {
    std::string_view trimmed = text;
    while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= 0x20)
        trimmed.remove_prefix(1);
    auto scheme_text = scheme_prefix(trimmed);
    if (!scheme_text) return fail("relative URL without a base");
    std::string scheme = lowered(*scheme_text);
    bool special = is_special_scheme(scheme);

    std::string prepared = prepare(trimmed, *scheme_text, special);
    auto authority_text = authority_of(prepared, scheme_text->size());
    if (authority_text) {
        if (auto checked = check_authority(*authority_text); !checked) return fail(checked.error());
    }
    auto parsed = boost::urls::parse_uri(prepared);
    if (parsed.has_error()) return fail("invalid URL: " + parsed.error().message());
    const boost::urls::url_view& view = *parsed;
    // Whatever the strict grammar reads as the authority must be exactly the standard's,
    // or the serialized URL would say something else than the text did.
    if (view.has_authority() != authority_text.has_value() ||
        (authority_text && view.encoded_authority() != *authority_text))
        return fail("invalid URL: the authority does not end where the path begins");

    Url url;
    url.scheme = scheme;
    std::string authority;
    if (view.has_authority()) {
        std::string host(view.encoded_host());
        if (host.empty() && special && scheme != "file") return fail("empty host");
        // Every scheme reads a bracketed host as an IPv6 address; only special schemes read
        // other hosts.
        if ((special && !host.empty()) || host.starts_with('[')) {
            auto parsed_host = special ? parse_special_host(host) : serialize_ipv6(host);
            if (!parsed_host) return fail(parsed_host.error());
            host = parsed_host.value();
        }
        url.host = host;
        // Written as the standard writes credentials: none when both parts are empty, no
        // ":" before an empty password.
        std::string user(view.encoded_user()), password(view.encoded_password());
        if (!user.empty() || !password.empty())
            authority += user + (password.empty() ? "" : ":" + password) + "@";
        authority += host;
        if (view.has_port() && !view.port().empty()) {
            std::string_view digits = view.port();
            unsigned long value = 0;
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (ec != std::errc() || end != digits.data() + digits.size() || value > 65535)
                return fail("invalid port number");
            auto port = static_cast<std::uint16_t>(value);
            if (default_port(scheme) != port) {
                url.port = port;
                // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict inside
                // the insert that `":" + std::to_string(port)` inlines.
                authority += ':';
                authority += std::to_string(port);
            }
        }
    }
    url.path = std::string(view.encoded_path());
    if (special && url.path.empty()) url.path = "/";
    if (view.has_query()) url.query = std::string(view.encoded_query());
    if (view.has_fragment()) url.fragment = std::string(view.encoded_fragment());

    url.href = scheme + ":";
    if (url.host) url.href += "//" + authority;
    url.href += url.path;
    if (url.query) url.href += "?" + *url.query;
    if (url.fragment) url.href += "#" + *url.fragment;
    return url;
}

bool operator==(const Origin& a, const Origin& b) {
    if (a.opaque || b.opaque) return false;
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

Origin origin_of(const Url& url) {
    if (url.scheme == "blob") {
        // A blob URL carries the origin of the document that made it.
        auto inner = parse_absolute(url.path);
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return origin_of(*inner);
        return Origin{};
    }
    auto port = default_port(url.scheme);
    if (!port || !url.host) return Origin{};
    return Origin{false, url.scheme, *url.host, url.port.value_or(*port)};
}

bool same_origin(const Origin& a, const Origin& b) { return a == b; }
bool same_origin(const Url& a, const Url& b) { return origin_of(a) == origin_of(b); }

std::string form_urlencode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (is_alpha(ch) || is_digit(ch) || c == '*' || c == '-' || c == '.' || c == '_')
            out += ch;
        else if (c == ' ')
            out += '+';
        else
            append_escaped(out, c);
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
    auto decode = [](std::string_view part) {
        std::string plus_as_space(part);
        std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
        return to_valid_utf8(percent_decode(plus_as_space));
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    while (true) {
        std::size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        if (!piece.empty()) {
            std::size_t eq = piece.find('=');
            std::string_view name = piece.substr(0, eq);
            std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
            pairs.emplace_back(decode(name), decode(value));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return pairs;
}

Url append_query_pair(Url url, std::string_view name, std::string_view value) {
    std::string pair = form_urlencode(name) + "=" + form_urlencode(value);
    std::string query = url.query.value_or("");
    query += query.empty() ? pair : "&" + pair;
    std::string before = url.href.substr(0, url.href.size() - (url.fragment ? url.fragment->size() + 1 : 0));
    if (url.query) before.resize(before.size() - url.query->size() - 1);
    url.query = query;
    url.href = before + "?" + query + (url.fragment ? "#" + *url.fragment : "");
    return url;
}

}  // namespace pelvar::url
