// The yardstick for bench/startup: one wx frame holding a WebKitGTK web view that loads the
// address it is given, and nothing else. The view is WebKitGTK's own widget on the same
// WebKitGTK API as the program (wx's own web view library is built on an older one), so the
// two compare like with like.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/nativewin.h>
#include <wx/sizer.h>

class BareApp : public wxApp {
public:
    bool OnInit() override {
        if (argc < 2) return false;
        auto* view = GTK_WIDGET(webkit_web_view_new());
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1].utf8_str());
        auto* frame = new wxFrame(nullptr, wxID_ANY, "bare");
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(new wxNativeWindow(frame, wxID_ANY, view), 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->SetClientSize(1280, 820);
        frame->Show();
        return true;
    }
};

wxIMPLEMENT_APP(BareApp);
