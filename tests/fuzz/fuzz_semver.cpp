// Semantic versions: what parses writes itself back in a form that parses to the same
// version, and the order is a strict weak order on the pairs the input makes.
#include "fuzz.h"
#include "updates/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = as_text(data, size);
    std::size_t bar = text.find('|');
    std::string_view left = text.substr(0, bar);
    auto a = pelvar::parse_semver(left);
    if (!a) {
        FUZZ_CHECK(!a.error().empty());
        return 0;
    }
    auto again = pelvar::parse_semver(a->to_string());
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(pelvar::compare(*a, *again) == 0);
    FUZZ_CHECK(again->to_string() == a->to_string());
    FUZZ_CHECK(!(*a < *a));
    if (bar == std::string_view::npos) return 0;
    auto b = pelvar::parse_semver(text.substr(bar + 1));
    if (!b) return 0;
    auto ab = pelvar::compare(*a, *b), ba = pelvar::compare(*b, *a);
    FUZZ_CHECK((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));
    return 0;
}
