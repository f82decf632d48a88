// The browser's entry points, called by the page's Worker: a run of vornbek or of vornbek-make on
// arguments given as UTF-8 texts one after another, each ended by a NUL.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/portable/ArgumentText.h"
#include "platform/web/Imports.h"
#include "programs/Programs.h"
#include "run/Run.h"

namespace {

// Calls run(argumentCount, arguments) on the words of texts, which it frees once they are read.
// Every word is converted at once, into one text: a NUL byte is never part of a longer character, so
// each word's NUL stays where it ends the word, and each argument is a pointer into that text.
template <typename EntryRoutine>
int RunOn(char* texts, std::uint32_t length, EntryRoutine run) {
  const std::u16string all = BytesToUtf16(std::string_view(texts, length));
  std::free(texts);
  std::size_t count = 0;
  for (std::size_t at = 0; at < all.size(); ++at) count += all[at] == u'\0' ? 1 : 0;
  std::vector<const WCHAR*> arguments;
  arguments.reserve(count + 2);
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find(u'\0', start);
    if (end == std::u16string::npos) end = all.size();  // a last word without its NUL: the text's own
    arguments.push_back(all.c_str() + start);
    start = end + 1;
  }
  const int argumentCount = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  return run(argumentCount, arguments.data());
}

}  // namespace

extern "C" {

// Memory for the page to put arguments in (an entry frees what it is given), and to give back.
__attribute__((export_name("vornbek_alloc"))) void* VornbekAlloc(std::uint32_t size) { return std::malloc(size); }
__attribute__((export_name("vornbek_free"))) void VornbekFree(void* block) { std::free(block); }

// A line's words are read where they lie: the fixed ones converted at once, the codes one at a time
// as the run reads them, so that a million codes cost their text and what the run keeps of them.
__attribute__((export_name("vornbek_run"))) int VornbekRun(char* texts, std::uint32_t length) {
  int status = 0;
  {
    const PackedWords words(std::string_view(texts, length), kFixedCount);
    status = RunVornbek(words);
  }
  std::free(texts);
  return status;
}

// page holds pageLength bytes: the page's own text without the null of its built-in object, whose
// place is the byte offset place (as web/embed.py gives the native program). Without it (a length of
// zero, or a place past the end) --html says the build has no page. Without --cmd and --html, both
// forms of the line come from one reading of the files, each followed by a call of form_end.
__attribute__((export_name("vornbek_make"))) int VornbekMake(char* texts, std::uint32_t length,
                                                             const char* page, std::uint32_t pageLength,
                                                             std::uint32_t place) {
  std::string_view head;
  std::string_view tail;
  if (pageLength > 0 && place <= pageLength) {
    head = std::string_view(page, place);
    tail = std::string_view(page + place, pageLength - place);
  }
  return RunOn(texts, length, [head, tail](int argumentCount, const WCHAR* const* arguments) {
    return RunVornbekMakeInBrowser(argumentCount, arguments, head, tail, vornbek_form_end);
  });
}
}
