// Link acceptance: the code of a sign-in link, and the link a launch's arguments carry
// (arguments separated by NUL bytes, the program path first).
#include "fuzz.h"
#include "shell/base/utf8.h"
#include "shell/links/handoff.h"
#include "shell/net/url.h"
#include "signin/link_reception.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = as_text(data, size);
    if (auto code = pelvar::signin::sign_in_code(text, "pelvar")) {
        // Only a URL of the scheme with host "login" and a query carries a code.
        auto u = pelvar::url::parse_absolute(text);
        FUZZ_CHECK(u.ok());
        FUZZ_CHECK(u->scheme == "pelvar" && u->host == "login" && u->query.has_value());
        FUZZ_CHECK(pelvar::is_valid_utf8(*code));
        // The link as the program passes it on means the same.
        FUZZ_CHECK(pelvar::signin::sign_in_code(u->href, "pelvar") == code);
    }
    std::vector<std::string> args;
    std::size_t from = 0;
    for (;;) {
        std::size_t nul = text.find('\0', from);
        args.emplace_back(text.substr(from, nul == std::string_view::npos ? std::string_view::npos : nul - from));
        if (nul == std::string_view::npos) break;
        from = nul + 1;
    }
    if (auto link = pelvar::link_from_arguments(args, {"pelvar", "pelvar-dev"})) {
        FUZZ_CHECK(args.size() == 2);
        auto u = pelvar::url::parse_absolute(*link);
        FUZZ_CHECK(u.ok() && u->href == *link);
        FUZZ_CHECK(u->scheme == "pelvar" || u->scheme == "pelvar-dev");
    }
    return 0;
}
