#include "lib/run.h"

// The Windows program is a Unicode GUI program (-municode): its entry is wmain, and its
// arguments are read as UTF-16 so that every character survives.
#ifdef _WIN32
#include "platform/windows/base/text_windows.h"

int wmain() {
    auto args = pelvar::process_arguments();
    if (!args.empty()) args.erase(args.begin());
    pelvar::run(args);
}
#else
int main(int argc, char** argv) { pelvar::run({argv + 1, argv + argc}); }
#endif
