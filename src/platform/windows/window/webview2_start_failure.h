#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/windows/window/webview2_environment.h"

// A web view that never starts is the blank window users of WebView2 programs meet most:
// the runtime is there, but its user data folder cannot be used, its sandbox is refused, or it
// never answers. A graphical program has no console for the fatal text, so the cause is also
// shown in a dialog before the program ends.
namespace pelvar {

// How long the runtime may take to create the environment or a web view: 30 s. Tests shorten
// it with PELVAR_TEST_WEB_VIEW_START_MS, which nothing else sets.
std::chrono::milliseconds web_view_start_limit();

enum class StartWait { done, timed_out, ending };

// Runs the event loop until `done` holds, the start limit passes, or the program is ending.
StartWait wait_for_start(const PumpUntil& pump, const std::function<bool()>& done);

// The dialog's text, in Portuguese: what failed and why, with the folder when the user data
// folder is the cause. `timed_out` means the runtime never answered.
std::wstring start_failure_text(const std::string& product_name, HRESULT result, bool timed_out,
                                const std::wstring& data_folder);

// Shows the text in an error dialog titled with the product's name; returns when dismissed.
void show_start_failure(const std::string& product_name, HRESULT result, bool timed_out,
                        const std::wstring& data_folder);

}  // namespace pelvar
