// The user's proxy settings as Windows keeps them (Internet Settings, shared with the browser
// and the web view), read through WinHTTP: a proxy script (a PAC address, or WPAD when
// "detect settings automatically" is on) is run by WinHTTP's own resolver; otherwise the fixed
// proxy and its bypass list apply.
#include "shell/net/system_proxy.h"

#include <windows.h>
#include <winhttp.h>

#include "platform/windows/base/text_windows.h"
#include "shell/net/url.h"

namespace pelvar {

namespace {

void free_text(LPWSTR text) {
    if (text) GlobalFree(text);
}

struct IeProxyConfig : WINHTTP_CURRENT_USER_IE_PROXY_CONFIG {
    IeProxyConfig() : WINHTTP_CURRENT_USER_IE_PROXY_CONFIG{} {}
    IeProxyConfig(const IeProxyConfig&) = delete;
    IeProxyConfig& operator=(const IeProxyConfig&) = delete;
    ~IeProxyConfig() {
        free_text(lpszAutoConfigUrl);
        free_text(lpszProxy);
        free_text(lpszProxyBypass);
    }
};

struct ProxyInfo : WINHTTP_PROXY_INFO {
    ProxyInfo() : WINHTTP_PROXY_INFO{} {}
    ProxyInfo(const ProxyInfo&) = delete;
    ProxyInfo& operator=(const ProxyInfo&) = delete;
    ~ProxyInfo() {
        free_text(lpszProxy);
        free_text(lpszProxyBypass);
    }
};

class Session {
public:
    Session()
        : handle_(WinHttpOpen(L"Pelvar", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        if (handle_) WinHttpCloseHandle(handle_);
    }
    HINTERNET get() const { return handle_; }

private:
    HINTERNET handle_;
};

// The proxy script's answer for `url`, or nothing when there is no script to be had (none
// found by detection, or one that cannot be fetched or run): the fixed settings apply then.
std::optional<std::string> from_proxy_script(const std::wstring& url, const IeProxyConfig& config) {
    Session session;
    if (!session.get()) return std::nullopt;
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (config.lpszAutoConfigUrl) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = config.lpszAutoConfigUrl;
    }
    if (config.fAutoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    // A script behind the company's sign-on is fetched with the user's own credentials.
    options.fAutoLogonIfChallenged = TRUE;
    ProxyInfo info;
    if (!WinHttpGetProxyForUrl(session.get(), url.c_str(), &options, &info)) return std::nullopt;
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy)
        return first_listed_proxy(narrow(info.lpszProxy)).value_or("");
    return std::string();
}

}  // namespace

std::optional<std::string> system_proxy_for(const std::string& url) {
    IeProxyConfig config;
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::string();
    if (config.fAutoDetect || config.lpszAutoConfigUrl) {
        if (auto chosen = from_proxy_script(widen(url), config)) return chosen;
    }
    if (!config.lpszProxy) return std::string();
    auto parsed = url::parse_absolute(url);
    if (!parsed || !parsed->host) return std::string();
    const FixedProxySettings settings{narrow(config.lpszProxy), config.lpszProxyBypass ? narrow(config.lpszProxyBypass) : ""};
    return fixed_proxy_for(settings, parsed->scheme, *parsed->host).value_or("");
}

}  // namespace pelvar
