#include "platform/linux/window/web_window_linux.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <wx/aboutdlg.h>
#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/iconbndl.h>
#include <wx/imagpng.h>
#include <wx/mstream.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/nativewin.h>
#include <wx/sizer.h>

#include "platform/linux/base/glib_ptr.h"
#include "platform/linux/desktop/desktop_facilities_linux.h"
#include "platform/linux/page/page_channel_linux.h"
#include "platform/linux/window/backend_linux.h"
#include "platform/linux/window/load_recovery_linux.h"
#include "platform/linux/window/menu_bar_linux.h"
#include "platform/linux/window/navigation_linux.h"
#include "platform/linux/window/webkitgtk_downloads.h"
#include "platform/linux/window/webkitgtk_navigation_guard.h"
#include "platform/linux/window/webkitgtk_spell_checking.h"
#include "platform/linux/window/webkitgtk_website_data.h"
#include "platform/linux/window/x11_window_class_linux.h"
#include "shell/app/settings.h"
#include "shell/base/embedded.h"

namespace pelvar {

namespace {

wxIcon default_icon() {
    const auto& icon = embedded_settings().default_icon;
    if (icon.width <= 0 || icon.rgba.size() != static_cast<std::size_t>(icon.width * icon.height * 4))
        return wxIcon();
    wxImage image(icon.width, icon.height);
    image.InitAlpha();
    for (int y = 0; y < icon.height; ++y)
        for (int x = 0; x < icon.width; ++x) {
            const auto* px = &icon.rgba[static_cast<std::size_t>((y * icon.width + x) * 4)];
            image.SetRGB(x, y, px[0], px[1], px[2]);
            image.SetAlpha(x, y, px[3]);
        }
    wxIcon result;
    result.CopyFromBitmap(wxBitmap(image));
    return result;
}

// The window's icon in every rendered size: docks and switchers pick the one that fits
// their scale. The embedded 32-pixel image stands in if none decodes.
wxIconBundle window_icons() {
    struct Png {
        const unsigned char* data;
        std::size_t size;
    };
    const Png pngs[] = {
        {embedded::icon_16_png, embedded::icon_16_png_size},   {embedded::icon_24_png, embedded::icon_24_png_size},
        {embedded::icon_32_png, embedded::icon_32_png_size},   {embedded::icon_48_png, embedded::icon_48_png_size},
        {embedded::icon_64_png, embedded::icon_64_png_size},   {embedded::icon_128_png, embedded::icon_128_png_size},
        {embedded::icon_256_png, embedded::icon_256_png_size},
    };
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxIconBundle bundle;
    for (const auto& png : pngs) {
        wxMemoryInputStream stream(png.data, png.size);
        wxImage image;
        if (!image.LoadFile(stream, wxBITMAP_TYPE_PNG) || !image.IsOk()) continue;
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(image));
        bundle.AddIcon(icon);
    }
    if (bundle.IsEmpty()) bundle.AddIcon(default_icon());
    return bundle;
}

// Downloads reach the user through the desktop's own notification server and file manager,
// as the page's notifications and reveals do.
DownloadHooks download_hooks() {
    auto notifier = std::make_shared<LinuxNotifier>(embedded_settings().product_name, embedded_settings().identifier);
    return DownloadHooks{
        [notifier](const std::string& title, const std::string& body, std::function<void()> on_click) {
            (void)notifier->show(title, body, std::move(on_click));
        },
        [](const std::filesystem::path& file) { (void)LinuxOpener().reveal(file); },
    };
}

}  // namespace

WxWebWindow::WxWebWindow(WxBackend& backend, WindowConfig config)
    : backend_(backend), config_(std::move(config)) {}

WxWebWindow::~WxWebWindow() = default;

Status WxWebWindow::build() {
    // The web context's settings must be in place before the view starts its processes.
    keep_website_data();
    check_spelling();
    install_navigation_guard(config_.url);
    // The page starts loading before the frame exists: the web processes start up while
    // the frame, the menus and the sizing are made. The hooks come first, so no signal of
    // this load is missed and the page scripts reach the web process before the document.
    // Held by the window itself, so the hooks below never outlive the object they watch.
    view_ = GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new())));
    native_ = view_.get();

    std::weak_ptr<WxWebWindow> weak = shared_from_this();
    channel_ = std::make_unique<WebKitPageChannel>(
        native_,
        PageChannelHooks{
            [backend = &backend_](std::function<void()> job) { backend->post(std::move(job)); },
            [weak](IpcRequest& request) {
                auto self = weak.lock();
                if (!self) return;
                request.window_label = self->label();
                request.webview_label = self->label();
                request.window = self;
            },
            [backend = &backend_](IpcRequest request, Responder responder) {
                backend->deliver_request(std::move(request), std::move(responder));
            },
        },
        config_.init_script);
    recovery_ = std::make_unique<WebKitLoadRecovery>(native_, config_.url, &config_.navigation_handler);
    navigation_ = std::make_unique<WebKitNavigationPolicy>(native_, recovery_->navigation_handler(),
                                                           &config_.document_replaced);
    downloads_ = std::make_unique<WebKitDownloads>(native_, download_hooks());
    webkit_web_view_load_uri(native_, config_.url.c_str());

    frame_ = new wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(config_.title));
    // GTK names the X11 class after the program name, capitalised ("App.pelvar.desktop");
    // the desktop entry's StartupWMClass is the identifier itself, which docks compare.
    set_x11_window_class(GTK_WIDGET(frame_->GetHandle()), embedded_settings().identifier);
    web_view_ = new wxNativeWindow(frame_, wxID_ANY, GTK_WIDGET(native_));

    rebuild_menu_bar();
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(web_view_, 1, wxEXPAND);
    frame_->SetSizer(sizer);
    frame_->SetClientSize(config_.width, config_.height);
    frame_->SetMinClientSize(wxSize(config_.min_width, config_.min_height));
    frame_->Bind(wxEVT_MENU, [this](wxCommandEvent& event) { handle_menu_command(this, event); });
    frame_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& event) {
        if (event.GetEventObject() == frame_) frame_destroyed();
        event.Skip();
    });
    frame_->Show();
    // Seven PNGs decoded: not worth holding up the page for, so they come once the loop
    // has turned.
    on_loop([](WxWebWindow& w) { w.frame_->SetIcons(window_icons()); });
    return ok();
}

void WxWebWindow::frame_destroyed() {
    // Disconnect handlers so no callback reaches this object after the view is gone.
    channel_.reset();
    navigation_.reset();
    recovery_.reset();
    downloads_.reset();
    frame_ = nullptr;
    web_view_ = nullptr;
    native_ = nullptr;
    backend_.forget_window(config_.label);
}

void WxWebWindow::rebuild_menu_bar() {
    if (!frame_) return;
    auto* old = frame_->GetMenuBar();
    frame_->SetMenuBar(build_wx_menu_bar(backend_));
    delete old;
}

void WxWebWindow::on_loop(std::function<void(WxWebWindow&)> job) {
    std::weak_ptr<WxWebWindow> weak = shared_from_this();
    backend_.post([weak, job = std::move(job)] {
        auto self = weak.lock();
        if (self && self->alive()) job(*self);
    });
}

Status WxWebWindow::load_url(const std::string& url) {
    on_loop([url](WxWebWindow& w) { webkit_web_view_load_uri(w.native_, url.c_str()); });
    return ok();
}

Status WxWebWindow::eval(const std::string& script) {
    on_loop([script](WxWebWindow& w) {
        webkit_web_view_evaluate_javascript(w.native_, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    });
    return ok();
}

Status WxWebWindow::set_zoom(double factor) {
    on_loop([factor](WxWebWindow& w) { webkit_web_view_set_zoom_level(w.native_, factor); });
    return ok();
}

Status WxWebWindow::unminimize() {
    on_loop([](WxWebWindow& w) { w.frame_->Iconize(false); });
    return ok();
}

Status WxWebWindow::focus() {
    on_loop([](WxWebWindow& w) {
        w.frame_->Raise();
        w.web_view_->SetFocus();
    });
    return ok();
}

Result<bool> WxWebWindow::has_focus() {
    if (!alive()) return fail("window is gone");
    return frame_->IsActive();
}

Status WxWebWindow::request_attention() {
    on_loop([](WxWebWindow& w) { w.frame_->RequestUserAttention(wxUSER_ATTENTION_INFO); });
    return ok();
}

}  // namespace pelvar
