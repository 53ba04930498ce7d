// The yardstick for bench/startup: one frame holding a WebKitGTK web view that loads the
// address it is given, and nothing else.
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/webview.h>

class BareApp : public wxApp {
public:
    bool OnInit() override {
        if (argc < 2) return false;
        auto* frame = new wxFrame(nullptr, wxID_ANY, "bare");
        wxWebView::New(frame, wxID_ANY, argv[1]);
        frame->SetClientSize(1280, 820);
        frame->Show();
        return true;
    }
};

wxIMPLEMENT_APP(BareApp);
