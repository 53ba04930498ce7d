// The second launch's hand-off text, read by the running instance from another process:
// valid UTF-8 comes out, and what comes out hands off again unchanged.
#include "fuzz.h"
#include "shell/base/utf8.h"
#include "shell/links/handoff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto handoff = pelvar::parse_handoff(as_text(data, size));
    FUZZ_CHECK(pelvar::is_valid_utf8(handoff.cwd));
    for (auto& arg : handoff.args) FUZZ_CHECK(pelvar::is_valid_utf8(arg) && arg.find('|') == std::string::npos);
    // With no argument the text has no "|" at all, which make_handoff never writes.
    if (handoff.args.empty()) return 0;
    auto again = pelvar::parse_handoff(pelvar::make_handoff(handoff.cwd, handoff.args));
    FUZZ_CHECK(again.cwd == handoff.cwd);
    FUZZ_CHECK(again.args == handoff.args);
    return 0;
}
