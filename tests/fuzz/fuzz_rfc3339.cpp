// The manifest's publication date check: any text gets a verdict, a failure a description.
#include "fuzz.h"
#include "updates/rfc3339.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = as_text(data, size);
    auto checked = pelvar::check_rfc3339(text);
    if (!checked) {
        FUZZ_CHECK(!checked.error().empty());
    } else {
        // A date-time has at least "YYYY-MM-DDTHH:MM:SSZ".
        FUZZ_CHECK(text.size() >= 20);
    }
    return 0;
}
