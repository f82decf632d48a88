// The programs that each platform's entry calls, each on arguments in the core's form (UTF-16 texts,
// the program's name first), returning the process's exit status.
#pragma once

#include <string_view>

#include "platform/Platform.h"
#include "text/Words.h"

// vornbek: patches a file as its command line says.
int RunVornbek(int argumentCount, const WCHAR* const* arguments);
// The same on words that may be read one at a time past the first few (see Words).
int RunVornbek(const Words& arguments);
// vornbek-make, carrying the page that --html writes (none in a build without it), writing to
// standard output.
int RunVornbekMake(int argumentCount, const WCHAR* const* arguments);
// vornbek-make inside the page. The WebAssembly core cannot carry the page it runs in, so the page
// gives its own text for --html, split where the built-in object goes; without it --html says the
// build has no page. Without --cmd and --html it makes both forms of the line in one reading of the
// files, calling formEnd after each.
int RunVornbekMakeInBrowser(int argumentCount, const WCHAR* const* arguments, std::string_view pageHead,
                            std::string_view pageTail, void (*formEnd)());
