/*
 * Checks the rules that take an update from its address to a package ready to install. An endpoint
 * template is filled in, the manifest fetched from such an address is parsed, a package is chosen
 * for the platform, its size and progress are worked out, and its first bytes decide the format.
 * Version ordering and date checks support the manifest step. Every case works on values in
 * memory, and failures come back as results with a text, which several tables compare exactly
 * because the wording is part of what is fixed.
 */
#include <gtest/gtest.h>

#include "shell/net/http_status.h"

#include "updates/download_rules.h"
#include "updates/endpoint_url.h"
#include "updates/manifest.h"
#include "updates/package_format.h"
#include "updates/rfc3339.h"
#include "updates/semver.h"

namespace pelvar {
namespace {

// Parsing is strict: three numbers, no leading v and no surrounding blanks. Leading zeros are
// refused in the three numbers and in numeric pre-release parts, so 1.2.3-01 fails, but build
// metadata may have them, as in 1.0.0+001. A major number of twenty nines does not fit in 64 bits
// and fails instead of wrapping. Text that parses must come back unchanged.
TEST(Semver, ParseAndCanonicalText) {
    struct Row {
        std::string text;
        std::string canonical;  // empty: must fail
    };
    std::vector<Row> rows = {
        {"0.3.1", "0.3.1"},
        {"1.2.3-beta.1+build.5", "1.2.3-beta.1+build.5"},
        {"1.0.0+001", "1.0.0+001"},
        {"10.20.30-rc-1.x", "10.20.30-rc-1.x"},
        {"", ""}, {"1", ""}, {"1.2", ""}, {"1.2.3.4", ""}, {"01.2.3", ""}, {"1.2.3-01", ""},
        {"1.2.3-", ""}, {"1.2.3-a..b", ""}, {"1.2.3+", ""}, {"1.2.3-a_b", ""}, {"v1.2.3", ""},
        {"1.2.x", ""}, {"99999999999999999999.0.0", ""}, {" 1.2.3", ""},
    };
    for (auto& row : rows) {
        auto v = parse_semver(row.text);
        EXPECT_EQ(v.ok(), !row.canonical.empty()) << row.text;
        if (v.ok()) {
            EXPECT_EQ(v->to_string(), row.canonical);
        }
    }
}

// Numeric parts compare as numbers, so 2 is below 10, and they rank below parts with letters. A
// pre-release is below its release, and a shorter list of parts is below a longer one that starts
// the same. Build metadata also counts here, although SemVer precedence ignores it: 0.3.1 is below
// 0.3.1+1, so two builds of one version are not equal.
TEST(Semver, OrderWithPreReleaseAndBuild) {
    // Each version is below the next one.
    std::vector<std::string> ascending = {
        "0.3.0", "0.3.1-1", "0.3.1-2", "0.3.1-10", "0.3.1-alpha", "0.3.1-alpha.1",
        "0.3.1-alpha.beta", "0.3.1-beta", "0.3.1-beta.1", "0.3.1-beta.2", "0.3.1-beta.11",
        "0.3.1-rc.1", "0.3.1", "0.3.1+1", "0.3.1+2", "0.3.1+build", "0.3.1+build.1",
        "0.3.2", "0.4.0", "1.0.0", "10.0.0",
    };
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        auto a = parse_semver(ascending[i]).value();
        auto b = parse_semver(ascending[i + 1]).value();
        EXPECT_TRUE(a < b) << ascending[i] << " < " << ascending[i + 1];
        // Checking the reverse as well catches a comparison that answers true both ways.
        EXPECT_FALSE(b < a) << ascending[i + 1];
    }
    EXPECT_TRUE(parse_semver("0.3.1").value() == parse_semver("0.3.1").value());
}

// The braces become a JSON object because each inner list is a pair that starts with a string. The
// signature is only text made from the URL.
nlohmann::json platforms_entry(const std::string& url) {
    return {{"url", url}, {"signature", "sig-" + url}};
}

// The version may be under version or name, but both together count as a duplicate. A package is
// described either at the top level or under platforms, and a null optional field is treated as
// absent, so null platforms makes the top-level url required again. One incomplete platform entry
// fails the whole manifest. Leading v letters are removed here, before the strict version parser,
// which would refuse them.
TEST(Manifest, ParsingRulesAndTexts) {
    using nlohmann::json;
    struct Row {
        json manifest;
        std::string version;  // expected version, or empty when it must fail
        std::string error;
    };
    json top = {{"url", "https://r/p.AppImage"}, {"signature", "s"}};
    // Takes the base by value, so each row extends its own copy and the shared object stays
    // unchanged.
    auto with = [](json base, const json& extra) {
        base.update(extra);
        return base;
    };
    std::vector<Row> rows = {
        {with(top, {{"version", "0.3.2"}}), "0.3.2", ""},
        {with(top, {{"version", "v0.3.2"}}), "0.3.2", ""},
        {with(top, {{"version", "vv0.3.2"}}), "0.3.2", ""},
        {with(top, {{"name", "0.3.2"}}), "0.3.2", ""},
        {with(top, {{"name", "0.3.2"}, {"version", "0.3.2"}}), "", "duplicate field `version`"},
        {top, "", "missing field `version`"},
        {with(top, {{"version", 3}}), "", "invalid type for `version`: expected a string"},
        {with(top, {{"version", "0.3"}}), "", "unexpected end of input while parsing patch version number"},
        {with(top, {{"version", "0.3.2"}, {"notes", nullptr}, {"pub_date", nullptr}, {"unknown", 1}}), "0.3.2", ""},
        {with(top, {{"version", "0.3.2"}, {"pub_date", "2026-12-15T10:00:00Z"}}), "0.3.2", ""},
        {with(top, {{"version", "0.3.2"}, {"pub_date", "2026-12-15T10:00:00.123-03:00"}}), "0.3.2", ""},
        {with(top, {{"version", "0.3.2"}, {"pub_date", "2026-02-30T10:00:00Z"}}), "",
         "invalid value for `pub_date`: the 'day' component is out of range"},
        {with(top, {{"version", "0.3.2"}, {"pub_date", "15/12/2026"}}), "",
         "invalid value for `pub_date`: the 'year' component could not be parsed"},
        {{{"version", "0.3.2"}, {"signature", "s"}}, "", "the `url` field was not set on the updater response"},
        {{{"version", "0.3.2"}, {"url", "https://r/p"}}, "", "the `signature` field was not set on the updater response"},
        {{{"version", "0.3.2"}, {"platforms", nullptr}}, "", "the `url` field was not set on the updater response"},
        {{{"version", "0.3.2"}, {"url", "not a url"}, {"signature", "s"}}, "", "invalid value for `url`: "},
        {{{"version", "0.3.2"}, {"platforms", {{"linux-x86_64", platforms_entry("https://r/a")}}}}, "0.3.2", ""},
        {{{"version", "0.3.2"}, {"platforms", {{"linux-x86_64", {{"url", "https://r/a"}}}}}}, "", "missing field `signature`"},
        {{{"version", "0.3.2"}, {"platforms", {{"linux-x86_64", {{"signature", "s"}}}}}}, "", "missing field `url`"},
        {{{"version", "0.3.2"}, {"platforms", json::array()}}, "", "invalid type for `platforms`: expected an object"},
        {json::array(), "", "invalid type: expected a release object"},
    };
    for (auto& row : rows) {
        auto m = parse_manifest(row.manifest);
        EXPECT_EQ(m.ok(), !row.version.empty()) << row.manifest.dump();
        if (m.ok()) {
            EXPECT_EQ(m->version.to_string(), row.version);
        } else {
            // Only the start is compared, because the message for a bad url goes on with detail
            // from the URL parser.
            EXPECT_TRUE(m.error().starts_with(row.error)) << m.error();
        }
    }
}

// Candidates run from most to least specific, and the first one found under platforms wins. When
// platforms is present its entry is used even if a top-level url exists, and an empty platforms
// object is a failure. The top-level package is the choice when the manifest has no platforms at
// all.
TEST(Manifest, TargetChoice) {
    using nlohmann::json;
    auto candidates = target_candidates("linux", "x86_64", "appimage");
    EXPECT_EQ(candidates, (std::vector<std::string>{"linux-x86_64-appimage", "linux-x86_64"}));
    // Without a known bundle type only the general name is left.
    EXPECT_EQ(target_candidates("linux", "x86_64", std::nullopt), std::vector<std::string>{"linux-x86_64"});
    struct Row {
        std::string manifest;
        std::vector<std::string> candidates;
        std::string url;  // or the failure text
    };
    // The message lists the candidates in the order they were tried.
    std::string none =
        "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were found in the "
        "response `platforms` object";
    std::vector<Row> rows = {
        {R"({"version":"1.0.0","platforms":{"linux-x86_64-appimage":{"url":"https://r/ai","signature":"s"},
                                            "linux-x86_64":{"url":"https://r/plain","signature":"s"}}})",
         candidates, "https://r/ai"},
        {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://r/plain","signature":"s"}}})",
         candidates, "https://r/plain"},
        {R"({"version":"1.0.0","url":"https://r/top","signature":"s",
             "platforms":{"linux-x86_64":{"url":"https://r/plain","signature":"s"}}})",
         candidates, "https://r/plain"},
        {R"({"version":"1.0.0","url":"https://r/top","signature":"s"})", candidates, "https://r/top"},
        {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://r/w","signature":"s"}}})",
         candidates, none},
        {R"({"version":"1.0.0","platforms":{}})", {"linux-x86_64"},
         "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object"},
    };
    for (auto& row : rows) {
        // The manifest must parse for value() to succeed, so a failure text in a row comes from
        // the choice of package and not from parsing.
        auto chosen = choose_package(parse_manifest(json::parse(row.manifest)).value(), row.candidates);
        EXPECT_EQ(chosen.ok() ? chosen->url : chosen.error(), row.url) << row.manifest;
    }
}

// One leading plus is allowed, then only decimal digits up to the end; blanks, a second sign, hex
// and separators give no size. The largest 64-bit value is accepted and the next number is
// refused, so an overflow cannot pass as a small size.
TEST(DownloadRules, ContentLength) {
    struct Row {
        std::string value;
        std::optional<std::uint64_t> size;
    };
    std::vector<Row> rows = {
        {"1024", 1024}, {"+1024", 1024}, {"0", 0}, {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt}, {"1024 ", std::nullopt}, {" 1024", std::nullopt},
        {"0x400", std::nullopt}, {"400h", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
        {"-1", std::nullopt}, {"++1", std::nullopt}, {"1,024", std::nullopt}, {"1\t", std::nullopt},
        {"12\xc3\xa9", std::nullopt},
    };
    for (auto& row : rows) EXPECT_EQ(parse_content_length(row.value), row.size) << "[" << row.value << "]";
}

// The share is cut down, not rounded, so 999 of 1000 gives 99 and 100 appears only once everything
// has arrived. With a length of 0, five bytes work out as 500 and are capped at 100.
TEST(DownloadRules, ProgressPercent) {
    struct Row {
        std::uint64_t downloaded, length;
        std::uint32_t percent;
    };
    std::vector<Row> rows = {
        {0, 1000, 0}, {9, 1000, 0}, {10, 1000, 1}, {999, 1000, 99}, {1000, 1000, 100},
        {1500, 1000, 100},                      // overshoot is capped
        {0, 0, 0}, {1, 0, 100}, {5, 0, 100},    // a size of 0 counts as 1
        {1, 3, 33}, {2, 3, 66},                 // truncated
        {100ull << 30, 100ull << 30, 100},      // 100 GiB stays in 64-bit range
        {(100ull << 30) - 1, 100ull << 30, 99},
    };
    for (auto& row : rows)
        EXPECT_EQ(download_percent(row.downloaded, row.length), row.percent) << row.downloaded << "/" << row.length;
}

TEST(DownloadRules, StatusWithReason) {
    EXPECT_EQ(http_status_text(404), "404 Not Found");
    EXPECT_EQ(http_status_text(500), "500 Internal Server Error");
    EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

// Placeholders are replaced whether their braces are written plainly or percent-encoded, and every
// occurrence is filled. The result must then parse as an absolute URL: {{target}} alone becomes
// "linux", which has no scheme, and an unknown placeholder or a version with a space also fails.
TEST(EndpointUrl, TemplatesInBothSpellings) {
    // The plus of build metadata is encoded because many servers read a plus in a query as a
    // space. Control and non-ASCII characters are encoded byte by byte, so ç becomes %C3%A7.
    EXPECT_EQ(encode_version("0.3.1+b\x01\x7f\xc3\xa7"), "0.3.1%2Bb%01%7F%C3%A7");
    EndpointValues plain{"0.3.1", "linux", "x86_64", "unknown"};
    EndpointValues built{"0.3.1+build.7", "linux", "x86_64", "appimage"};
    struct Row {
        std::string endpoint;
        EndpointValues values;
        std::string url;  // empty: the result must not parse
    };
    std::vector<Row> rows = {
        {"https://r.example/latest.json", plain, "https://r.example/latest.json"},
        {"https://r/{{target}}-{{arch}}-{{bundle_type}}/{{current_version}}", plain,
         "https://r/linux-x86_64-unknown/0.3.1"},
        {"https://r/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D?v=%7B%7Bcurrent_version%7D%7D&k=%7B%7Bbundle_type%7D%7D",
         built, "https://r/linux/x86_64?v=0.3.1%2Bbuild.7&k=appimage"},
        {"https://r/{{current_version}}/{{current_version}}", built, "https://r/0.3.1%2Bbuild.7/0.3.1%2Bbuild.7"},
        {"{{target}}", plain, ""},
        {"https://r/{{unknown}}", plain, ""},
        {"https://r/{{current_version}}", EndpointValues{"0.3.1 beta", "linux", "x86_64", "unknown"}, ""},
    };
    for (auto& row : rows) {
        auto url = build_endpoint_url(row.endpoint, row.values);
        EXPECT_EQ(url.ok() ? url.value() : "", row.url) << row.endpoint;
    }
}

TEST(PackageFormat, RecognisedByFirstBytes) {
    using B = std::vector<std::uint8_t>;
    auto text = [](std::string s) { return B(s.begin(), s.end()); };
    struct Row {
        B bytes;
        std::optional<PackageFormat> format;
    };
    B elf_ai2 = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 'A', 'I', 2, 0};
    B elf_ai1 = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 'A', 'I', 1, 0};
    B elf_plain = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0};
    std::vector<Row> rows = {
        {text("MZ\x90"), PackageFormat::nsis},
        {text("MZ"), PackageFormat::nsis},
        {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0}, PackageFormat::msi},
        {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}, std::nullopt},
        {{0x50, 0x4B, 0x03, 0x04}, PackageFormat::zip},
        {{0x50, 0x4B, 0x05, 0x06}, PackageFormat::zip},
        {{0x50, 0x4B, 0x07, 0x08}, PackageFormat::zip},
        {{0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}, PackageFormat::zip},
        {{0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x05, 0x06}, std::nullopt},
        {{0x50, 0x4B, 0x01, 0x02}, std::nullopt},
        {elf_ai2, PackageFormat::appimage},
        {elf_ai1, PackageFormat::appimage},
        {elf_plain, std::nullopt},
        {text("!<arch>\ndebian-binary   1"), PackageFormat::deb},
        {text("!<arch>\nother"), std::nullopt},
        {text("Mz"), std::nullopt},
        {{}, std::nullopt},
        {{'M'}, std::nullopt},
    };
    // The row's index is printed on failure, since the rows have no names.
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(recognise_package(rows[i].bytes), rows[i].format) << i;

    std::vector<PackageKind> linux_kinds = {PackageKind::appimage, PackageKind::deb};
    // A format that is recognised but not among the accepted kinds gets the same error as unknown
    // bytes, so a Windows installer is refused on Linux.
    EXPECT_EQ(prepare_package(text("MZ"), linux_kinds).error(), "invalid updater binary format");
    EXPECT_EQ(prepare_package(text("hello"), linux_kinds).error(), "invalid updater binary format");
    auto prepared = prepare_package(elf_ai2, linux_kinds);
    // Stops the test here on failure, because the lines below read through the result.
    ASSERT_TRUE(prepared.ok());
    EXPECT_EQ(prepared->kind, PackageKind::appimage);
    EXPECT_FALSE(prepared->unpacked);
}

// Lower-case t and z and a leap second of 60 are accepted, but a space in place of the T is not.
// The day is checked against the month and year, so 29 February passes in 2024 and fails in 2025.
// A fraction needs at least one digit, a zone is required, an offset needs its colon, and nothing
// may follow.
TEST(Rfc3339, Cases) {
    std::vector<std::pair<std::string, bool>> rows = {
        {"2026-12-15T10:00:00Z", true}, {"2026-12-15t10:00:00z", true},
        {"2024-02-29T23:59:60+14:00", true}, {"2026-12-15T10:00:00.123456789-03:30", true},
        {"2025-02-29T10:00:00Z", false}, {"2026-13-01T10:00:00Z", false}, {"2026-12-15 10:00:00Z", false},
        {"2026-12-15T24:00:00Z", false}, {"2026-12-15T10:00:00", false}, {"2026-12-15T10:00:00.Z", false},
        {"2026-12-15T10:00:00+0300", false}, {"2026-12-15T10:00:00Zx", false}, {"", false},
    };
    for (auto& [text, valid] : rows) EXPECT_EQ(check_rfc3339(text).ok(), valid) << text;
}

}  // namespace
}  // namespace pelvar
