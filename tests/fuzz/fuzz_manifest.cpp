// A release manifest body as the check reads it: JSON, then the manifest's rules, then the
// choice of package. Whatever the failure text quotes, the record can carry it.
#include <nlohmann/json.hpp>

#include "fuzz.h"
#include "shell/base/utf8.h"
#include "updates/manifest.h"
#include "updates/update_status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    try {
        auto json = nlohmann::json::parse(as_text(data, size));
        auto manifest = pelvar::parse_manifest(json);
        if (!manifest) {
            error = manifest.error();
        } else {
            auto version = manifest->version.to_string();
            auto again = pelvar::parse_semver(version);
            FUZZ_CHECK(again && again.value() == manifest->version);
            auto chosen = pelvar::choose_package(
                *manifest, pelvar::target_candidates("windows", "x86_64", std::string("nsis")));
            if (!chosen) error = chosen.error();
        }
    } catch (const nlohmann::json::exception& e) {
        error = e.what();
    }
    pelvar::UpdateStatus record;
    record.status = "error";
    record.error = pelvar::to_valid_utf8(error);
    FUZZ_CHECK(pelvar::to_json(record).ok());
    return 0;
}
