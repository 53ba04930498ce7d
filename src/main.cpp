#include "lib/run.h"

int main() { pelvar::run(); }
