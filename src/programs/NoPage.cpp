// A build without the page (VORNBEK_PAGE off, or no clang 14 and wasi-libc to build it with).
#include "programs/BuiltPage.h"

std::string_view BuiltPageHead() { return {}; }
std::string_view BuiltPageTail() { return {}; }
