#pragma once

#include <windows.h>

#include <WebView2.h>

#include <functional>
#include <string>

#include "platform/windows/base/win32_com.h"
#include "shell/base/result.h"

namespace pelvar {

// Runs the event loop until the condition holds; false when the program is ending.
using PumpUntil = std::function<bool(const std::function<bool()>& done)>;

// The web view's user data folder, %LOCALAPPDATA%\<identifier>.
Result<std::wstring> web_view_data_folder(const std::string& identifier);

// Loads WebView2Loader.dll from the program's own folder (never from the search path) and
// creates the environment with the user data folder of `identifier`. When the runtime is not
// installed, the missing-runtime task dialog is shown before the failure is returned; any
// other failure, or no answer within the start limit, shows the start failure's dialog.
Result<ComPtr<ICoreWebView2Environment>> create_web_view_environment(const std::string& identifier,
                                                                    const std::string& product_name,
                                                                    const PumpUntil& pump);

// The loader's answers that mean "no runtime on this machine".
bool is_missing_runtime(HRESULT result);

// The native task dialog titled "Error" that asks the user to install the runtime. Returns
// when the user has dismissed it.
void show_missing_runtime_dialog();

}  // namespace pelvar
