#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app/app.h"

namespace pelvar::signin {

// Builds the window labelled "main" on the web app; wired in by the library root.
using CreateMainWindow = std::function<Result<std::shared_ptr<WebWindow>>(App)>;

// PELVAR_API_URL when set and valid UTF-8, else the web app's base address; every
// trailing "/" removed. Computed afresh at each call.
std::string api_base_url();
std::string api_base_url_from(const char* api_env_value, const std::string& base);

// Asks the service at `api_base` to redeem `code`: the address to load, or the reason
// shown to the user.
Result<std::string> redeem_with_service(const std::string& api_base, const std::string& code);

// The most of the service's answer that is read: its JSON holds an address or a reason.
inline constexpr std::uint64_t kRedeemAnswerLimit = 64 * 1024;
// The most of a reason the dialog shows; a longer one is cut, with "…" at the end.
inline constexpr std::size_t kDialogReasonLimit = 1024;

// The failure dialog's message: the fixed lead, then the reason made valid UTF-8 and cut
// to kDialogReasonLimit bytes.
std::string failure_message(std::string_view reason);

// A task body: redeems the code, then loads the answer in the main window and focuses it,
// or shows the failure dialog. The code is neither logged nor kept.
void redeem_code(App app, std::string code, const CreateMainWindow& create_main_window);

}  // namespace pelvar::signin
