/*
 * Turns version text into numbers and identifier lists, writes it back, and puts versions in a
 * total order. Parsing peels the text from the right, build part first, then pre-release, and what
 * is left must be exactly three numbers. Comparison works on the parsed pieces and goes on to the
 * next only while the earlier ones are equal.
 */
#include "updates/semver.h"

#include <algorithm>
#include <charconv>

namespace pelvar {

namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Accepts `0` but not `01`. With only digits left, the conversion can fail just by overflow:
// 18446744073709551615 fits, and one more is refused.
Result<std::uint64_t> parse_number(std::string_view s, std::string_view what) {
    if (!is_digits(s)) return fail("invalid " + std::string(what) + " version number: `" + std::string(s) + "`");
    if (s.size() > 1 && s[0] == '0')
        return fail("invalid leading zero in " + std::string(what) + " version number");
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
        return fail("value of " + std::string(what) + " version number exceeds u64::MAX");
    return value;
}

Result<std::vector<std::string>> parse_identifiers(std::string_view s, std::string_view what,
                                                   bool numeric_without_leading_zero) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = s.find('.', start);
        std::string_view part = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
        // Catches an empty text as well as doubled and trailing dots: in `rc.` the second round
        // starts at the end of the text, where substr gives an empty part.
        if (part.empty()) return fail("empty identifier segment in " + std::string(what));
        if (!std::all_of(part.begin(), part.end(), is_identifier_char))
            return fail("unexpected character in " + std::string(what) + ": `" + std::string(part) + "`");
        // `rc.01` is refused in a pre-release, while `0` and `01a` pass; build metadata may hold
        // `01`.
        if (numeric_without_leading_zero && is_digits(part) && part.size() > 1 && part[0] == '0')
            return fail("invalid leading zero in " + std::string(what) + " identifier");
        out.emplace_back(part);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '.';
        out += parts[i];
    }
    return out;
}

// Numeric identifiers by value and below alphanumeric ones; a shorter list below a
// longer one that it begins.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        bool an = is_digits(a[i]), bn = is_digits(b[i]);
        if (an && bn) {
            // No leading zeros in pre-release numbers; build numbers may have them.
            std::string_view x = a[i], y = b[i];
            x.remove_prefix(std::min(x.find_first_not_of('0'), x.size()));
            y.remove_prefix(std::min(y.find_first_not_of('0'), y.size()));
            // With the zeros gone, more digits means a larger number, and equal lengths compare as
            // text. No conversion takes place, so long identifiers cannot overflow: `9` against
            // `10` is decided by 1 < 2.
            if (x.size() != y.size()) return x.size() <=> y.size();
            if (auto c = x.compare(y); c != 0) return c <=> 0;
            // Equal values with different zeros still differ, `007` above `7`, so only identical
            // identifiers count as equal.
            if (auto c = a[i].size() <=> b[i].size(); c != 0) return c;
        } else if (an != bn) {
            return an ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = a[i].compare(b[i]); c != 0) {
            return c <=> 0;
        }
    }
    return a.size() <=> b.size();
}

}  // namespace

Result<Semver> parse_semver(std::string_view text) {
    if (text.empty()) return fail("empty string, expected a semver version");
    Semver v;
    std::string_view rest = text;
    // The plus is looked for first because build metadata may contain hyphens: in `1.0.0+a-b`,
    // splitting at the dash first would cut inside the build part.
    std::size_t plus = rest.find('+');
    if (plus != std::string_view::npos) {
        auto build = parse_identifiers(rest.substr(plus + 1), "build metadata", false);
        if (!build) return fail(build.error());
        v.build = std::move(build.value());
        rest = rest.substr(0, plus);
    }
    std::size_t dash = rest.find('-');
    if (dash != std::string_view::npos) {
        auto pre = parse_identifiers(rest.substr(dash + 1), "pre-release identifier", true);
        if (!pre) return fail(pre.error());
        v.pre = std::move(pre.value());
        rest = rest.substr(0, dash);
    }
    std::string_view names[] = {"major", "minor", "patch"};
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        std::size_t dot = rest.find('.');
        bool last = i == 2;
        // The first two numbers need a dot after them and the third must have none. `1.2` fails in
        // the second round, with `patch` as the part still awaited.
        if (last != (dot == std::string_view::npos))
            return fail(last ? "unexpected character '.' after patch version number"
                             : "unexpected end of input while parsing " + std::string(names[i + 1]) +
                                   " version number");
        auto n = parse_number(rest.substr(0, dot), names[i]);
        if (!n) return fail(n.error());
        *fields[i] = n.value();
        rest = last ? std::string_view() : rest.substr(dot + 1);
    }
    return v;
}

// Text accepted by parse_semver comes back unchanged, since leading zeros in the numbers are
// refused and identifiers are kept as written.
std::string Semver::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict inside the insert
    // that `"-" + join(pre)` inlines.
    if (!pre.empty()) {
        out += '-';
        out += join(pre);
    }
    if (!build.empty()) {
        out += '+';
        out += join(build);
    }
    return out;
}

std::strong_ordering compare(const Semver& a, const Semver& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // Has to come before the list comparison, which would put the empty list of a release below
    // `rc.1`.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
    // Build parts count here, so `1.0.0+2` is above `1.0.0+1`, and both are above `1.0.0`.
    return compare_identifiers(a.build, b.build);
}

}  // namespace pelvar
