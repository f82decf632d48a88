// The browser's entry points, called by the page's Worker: a run of vornbek or of vornbek-make on
// arguments given as UTF-8 texts one after another, each ended by a NUL.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/portable/ArgumentText.h"
#include "programs/Programs.h"

namespace {

using EntryRoutine = int (*)(int argumentCount, const WCHAR* const* arguments);

int RunOn(const char* texts, std::uint32_t length, EntryRoutine run) {
  std::vector<std::u16string> words;
  for (std::uint32_t start = 0; start < length;) {
    std::uint32_t end = start;
    while (end < length && texts[end] != '\0') ++end;
    words.push_back(BytesToUtf16(std::string(texts + start, end - start)));
    start = end + 1;
  }
  std::vector<const WCHAR*> arguments;
  for (const auto& word : words) arguments.push_back(word.c_str());
  arguments.push_back(nullptr);
  return run(static_cast<int>(words.size()), arguments.data());
}

}  // namespace

extern "C" {

// Memory for the page to put arguments in, and to give back.
__attribute__((export_name("vornbek_alloc"))) void* VornbekAlloc(std::uint32_t size) { return std::malloc(size); }
__attribute__((export_name("vornbek_free"))) void VornbekFree(void* block) { std::free(block); }

__attribute__((export_name("vornbek_run"))) int VornbekRun(const char* texts, std::uint32_t length) {
  return RunOn(texts, length, RunVornbek);
}

__attribute__((export_name("vornbek_make"))) int VornbekMake(const char* texts, std::uint32_t length) {
  return RunOn(texts, length, RunVornbekMakeInBrowser);
}
}
