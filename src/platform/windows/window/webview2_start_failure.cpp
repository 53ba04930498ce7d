#include "platform/windows/window/webview2_start_failure.h"

#include <cstdio>
#include <cwchar>

#include "platform/windows/base/text_windows.h"

namespace pelvar {

namespace {

constexpr std::chrono::milliseconds kStartLimit{30'000};
// How often the loop wakes to look at the clock while the runtime is silent.
constexpr UINT kClockTickMs = 100;

// Answers the runtime gives when the user data folder cannot be used: no permission, a
// read-only or full disk, a file in the folder's place, or the folder in use by another
// program (another WebView2 process with other options answers ERROR_INVALID_STATE).
bool is_data_folder_failure(HRESULT result) {
    for (DWORD code : {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, ERROR_INVALID_STATE,
                       ERROR_DISK_FULL, ERROR_WRITE_PROTECT, ERROR_DIRECTORY, ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS})
        if (result == HRESULT_FROM_WIN32(code)) return true;
    return false;
}

bool is_folder_in_use(HRESULT result) {
    return result == HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) || result == HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION) ||
           result == HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
}

std::wstring hex(HRESULT result) {
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(result));
    return text;
}

}  // namespace

std::chrono::milliseconds web_view_start_limit() {
    const wchar_t* value = _wgetenv(L"PELVAR_TEST_WEB_VIEW_START_MS");
    if (!value) return kStartLimit;
    const unsigned long ms = std::wcstoul(value, nullptr, 10);
    return ms > 0 ? std::chrono::milliseconds(ms) : kStartLimit;
}

StartWait wait_for_start(const PumpUntil& pump, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + web_view_start_limit();
    bool timed_out = false;
    // A silent runtime posts nothing: a thread timer wakes the loop so the clock is read.
    const UINT_PTR timer = SetTimer(nullptr, 0, kClockTickMs, nullptr);
    const bool finished = pump([&] {
        if (done()) return true;
        timed_out = std::chrono::steady_clock::now() >= deadline;
        return timed_out;
    });
    if (timer) KillTimer(nullptr, timer);
    if (!finished) return StartWait::ending;
    return timed_out ? StartWait::timed_out : StartWait::done;
}

std::wstring start_failure_text(const std::string& product_name, HRESULT result, bool timed_out,
                                const std::wstring& data_folder) {
    const std::wstring product = widen(product_name);
    std::wstring text = L"O " + product + L" não conseguiu abrir a janela: ";
    if (timed_out) {
        const auto seconds = (web_view_start_limit().count() + 999) / 1000;
        return text + L"o Microsoft Edge WebView2 não respondeu em " + std::to_wstring(seconds) +
               L" segundos.\n\nFeche o " + product + L" e abra de novo; se continuar, reinicie o computador.";
    }
    const std::wstring cause = widen(system_message(static_cast<DWORD>(result))) + L" (código " + hex(result) + L")";
    if (is_data_folder_failure(result)) {
        text += is_folder_in_use(result) ? L"a pasta de dados está em uso por outro programa."
                                         : L"a pasta de dados não pode ser usada.";
        return text + L"\n\nPasta: " + data_folder + L"\n\nCausa: " + cause +
               L"\n\nVerifique se você pode gravar nessa pasta e se nenhum outro programa a está usando.";
    }
    return text + L"o Microsoft Edge WebView2 não pôde ser iniciado.\n\nCausa: " + cause +
           L"\n\nSe o computador for gerenciado pela sua empresa, uma política pode estar bloqueando o WebView2.";
}

void show_start_failure(const std::string& product_name, HRESULT result, bool timed_out,
                        const std::wstring& data_folder) {
    const std::wstring text = start_failure_text(product_name, result, timed_out, data_folder);
    MessageBoxW(nullptr, text.c_str(), widen(product_name).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace pelvar
