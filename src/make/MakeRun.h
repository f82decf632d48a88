// The entry routine of vornbek-make.
#pragma once

#include <cstddef>
#include <string_view>

#include "text/Text.h"

// The page that --html writes, split where the patch's built-in object goes, and the way its bytes
// reach standard output. A program without a page has both parts empty.
struct PageOutput {
  std::string_view head;  // the page up to the object's place
  std::string_view tail;  // the rest of the page
  // Writes count bytes to standard output as they are; false when not all of them got there.
  bool (*write)(const char* bytes, std::size_t count) = nullptr;
};

// Prints the vornbek command that turns ORIGINAL into MODIFIED, or with --html writes page with that
// command built in, or says on standard error why it cannot. Returns 0 on success, 2 on a command line
// that does not say what to do, 1 on any other error. Given formEnd, and neither --cmd nor --html, it
// makes the line for a POSIX shell and for cmd.exe from one reading of the files, and calls formEnd
// after what it says of each (the line, or why there is none).
int RunMake(int argumentCount, const WCHAR* const* arguments, const PageOutput& page,
            void (*formEnd)() = nullptr);
