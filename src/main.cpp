#include "lib/run.h"

// The Windows program is a Unicode GUI program (-municode): its entry is wmain.
#ifdef _WIN32
int wmain() { pelvar::run(); }
#else
int main(int argc, char** argv) { pelvar::run({argv + 1, argv + argc}); }
#endif
