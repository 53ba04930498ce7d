// The loader's exported functions, as WebView2.h declares them.
#include "standin.h"

#include <objbase.h>

#include <array>
#include <cwchar>
#include <optional>

namespace {

using namespace standin;

// PELVAR_WEBVIEW2_NO_RUNTIME=1 answers as the real loader answers on a machine without the
// runtime (observed under Wine): the runtime's file is not found.
constexpr HRESULT kNoRuntime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

bool no_runtime() {
    const std::wstring value = environment_variable(L"PELVAR_WEBVIEW2_NO_RUNTIME");
    return !value.empty() && value != L"0";
}

const char* apartment() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    if (FAILED(CoGetApartmentType(&type, &qualifier))) return "none";
    switch (type) {
        case APTTYPE_STA:
        case APTTYPE_MAINSTA: return "STA";
        case APTTYPE_MTA: return "MTA";
        case APTTYPE_NA: return "NA";
        default: return "unknown";
    }
}

// The options the program passed, read through their interface; the newer option
// interfaces it also answers are listed by name.
std::string describe(ICoreWebView2EnvironmentOptions* options) {
    if (!options) return "null";
    std::string out = "{";
    const auto text = [&](const char* key, HRESULT hr, LPWSTR value) {
        out += json::quote(key) + ":" + (SUCCEEDED(hr) && value ? json::quote(utf8(value)) : "null") + ",";
        CoTaskMemFree(value);
    };
    LPWSTR value = nullptr;
    HRESULT hr = options->get_AdditionalBrowserArguments(&value);
    text("additional_browser_arguments", hr, value);
    value = nullptr;
    hr = options->get_Language(&value);
    text("language", hr, value);
    value = nullptr;
    hr = options->get_TargetCompatibleBrowserVersion(&value);
    text("target_compatible_browser_version", hr, value);
    BOOL allow = FALSE;
    hr = options->get_AllowSingleSignOnUsingOSPrimaryAccount(&allow);
    out += std::string("\"allow_single_sign_on_using_os_primary_account\":") +
           (SUCCEEDED(hr) ? (allow ? "true" : "false") : "null") + ",\"interfaces\":[";
    const struct {
        const IID* iid;
        const char* name;
    } newer[] = {{&IID_ICoreWebView2EnvironmentOptions2, "ICoreWebView2EnvironmentOptions2"},
                 {&IID_ICoreWebView2EnvironmentOptions3, "ICoreWebView2EnvironmentOptions3"},
                 {&IID_ICoreWebView2EnvironmentOptions4, "ICoreWebView2EnvironmentOptions4"},
                 {&IID_ICoreWebView2EnvironmentOptions5, "ICoreWebView2EnvironmentOptions5"},
                 {&IID_ICoreWebView2EnvironmentOptions6, "ICoreWebView2EnvironmentOptions6"},
                 {&IID_ICoreWebView2EnvironmentOptions7, "ICoreWebView2EnvironmentOptions7"},
                 {&IID_ICoreWebView2EnvironmentOptions8, "ICoreWebView2EnvironmentOptions8"}};
    bool first = true;
    for (const auto& [iid, name] : newer) {
        IUnknown* answer = nullptr;
        if (SUCCEEDED(options->QueryInterface(*iid, reinterpret_cast<void**>(&answer))) && answer) {
            answer->Release();
            out += (first ? "" : ",") + json::quote(name);
            first = false;
        }
    }
    return out + "]}";
}

HRESULT create_environment(const char* name, PCWSTR browser_folder, PCWSTR user_data_folder,
                           ICoreWebView2EnvironmentOptions* options,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    HRESULT hr = S_OK;
    if (no_runtime()) hr = kNoRuntime;
    else if (!handler) hr = E_POINTER;
    // The process's command line tells which program started this one, and with what (a
    // program started by its installer after an update, for one).
    Record("call", name).text("browser_folder", browser_folder).text("user_data_folder", user_data_folder)
        .raw("options", describe(options)).text("apartment", apartment())
        .text("command_line", GetCommandLineW()).result(hr);
    if (FAILED(hr)) return hr;

    Dispatcher* dispatcher = Dispatcher::current();
    // Commands written before the program started apply before its first navigation.
    poll_commands();
    dispatcher->start_polling(&poll_commands);
    ComPtr<ICoreWebView2Environment> environment = new_environment(user_data_folder ? user_data_folder : L"");
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
    // A user data folder the runtime cannot use, or a runtime that never answers, is told
    // through the completion handler, or not at all: the call itself succeeds.
    const StageOutcome outcome = start_stage("environment");
    if (outcome.never) {
        dispatcher->post([environment, done] { Record("event", "EnvironmentCreationPending"); });
        return S_OK;
    }
    dispatcher->post([environment, done, hr = outcome.hr] {
        Record("event", "EnvironmentCreated").result(hr);
        done->Invoke(hr, SUCCEEDED(hr) ? environment.Get() : nullptr);
    });
    return S_OK;
}

HRESULT available_version(const char* name, PCWSTR browser_folder, LPWSTR* version) {
    if (!version) return E_POINTER;
    HRESULT hr = S_OK;
    if (no_runtime()) {
        *version = nullptr;
        hr = kNoRuntime;
    } else {
        hr = copy_out(kBrowserVersion, version);
    }
    Record("call", name).text("browser_folder", browser_folder).text("version", SUCCEEDED(hr) ? *version : nullptr)
        .result(hr);
    return hr;
}

// Read as the real loader reads versions (observed under Wine): up to four numbers joined by
// dots, each as wcstoull reads it; reading stops at anything else, missing numbers are 0,
// and only a version without even a first number is refused.
std::optional<std::array<unsigned long long, 4>> parse_version(PCWSTR text) {
    if (!text) return std::nullopt;
    std::array<unsigned long long, 4> parts{};
    const wchar_t* p = text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        wchar_t* end = nullptr;
        const unsigned long long value = std::wcstoull(p, &end, 10);
        if (end == p) {
            if (i == 0) return std::nullopt;
            break;
        }
        parts[i] = value;
        p = end;
        if (*p != L'.') break;
        ++p;
    }
    return parts;
}

}  // namespace

STDAPI CreateCoreWebView2EnvironmentWithOptions(PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
                                                ICoreWebView2EnvironmentOptions* environmentOptions,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return create_environment("CreateCoreWebView2EnvironmentWithOptions", browserExecutableFolder, userDataFolder,
                              environmentOptions, handler);
}

STDAPI CreateCoreWebView2Environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return create_environment("CreateCoreWebView2Environment", nullptr, nullptr, nullptr, handler);
}

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserExecutableFolder, LPWSTR* versionInfo) {
    return available_version("GetAvailableCoreWebView2BrowserVersionString", browserExecutableFolder, versionInfo);
}

STDAPI GetAvailableCoreWebView2BrowserVersionStringWithOptions(PCWSTR browserExecutableFolder,
                                                               ICoreWebView2EnvironmentOptions*,
                                                               LPWSTR* versionInfo) {
    return available_version("GetAvailableCoreWebView2BrowserVersionStringWithOptions", browserExecutableFolder,
                             versionInfo);
}

STDAPI CompareBrowserVersions(PCWSTR version1, PCWSTR version2, int* result) {
    if (!result) return E_POINTER;
    const auto first = parse_version(version1);
    const auto second = parse_version(version2);
    const HRESULT hr = first && second ? S_OK : E_INVALIDARG;
    if (SUCCEEDED(hr)) *result = *first < *second ? -1 : *first > *second ? 1 : 0;
    Record("call", "CompareBrowserVersions").text("version1", version1).text("version2", version2)
        .raw("result", SUCCEEDED(hr) ? std::to_string(*result) : "null").result(hr);
    return hr;
}
