// The browser's entry points, called by the page's Worker: a run of vornbek on a line, or of
// vornbek-make on arguments given as UTF-8 texts one after another, each ended by a NUL; and what the
// page asks of a line or a set before it runs them. Each frees the text it is given. The page's own
// thread calls the MD5 of a picked file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/portable/ArgumentText.h"
#include "platform/portable/Md5.h"
#include "platform/web/Imports.h"
#include "programs/Programs.h"
#include "run/Messages.h"

namespace {

// Calls run(argumentCount, arguments) on the words of texts (read as PackedWords reads them), which
// it frees once they are read: each word a text of its own, for the few words of vornbek-make.
template <typename EntryRoutine>
int RunOn(char* texts, std::uint32_t length, EntryRoutine run) {
  std::vector<std::u16string> words;
  PackedWords(std::string_view(texts, length), 0).ForEach(0, [&words](int, const WCHAR* word) {
    words.emplace_back(word);
  });
  std::free(texts);
  std::vector<const WCHAR*> arguments;
  arguments.reserve(words.size() + 1);
  for (const std::u16string& word : words) arguments.push_back(word.c_str());
  arguments.push_back(nullptr);
  return run(static_cast<int>(words.size()), arguments.data());
}

// Gives the page a reason's code and fields, before its line (see vornbek_reason).
void TellPage(const char* code, const std::vector<std::string>& fields) {
  std::string told = code;
  for (const std::string& field : fields) told.append(1, '\0').append(field);
  vornbek_reason(told.data(), static_cast<std::uint32_t>(told.size()));
}

}  // namespace

extern "C" {

// Memory for the page to put arguments in (an entry frees what it is given), and to give back.
__attribute__((export_name("vornbek_alloc"))) void* VornbekAlloc(std::uint32_t size) { return std::malloc(size); }
__attribute__((export_name("vornbek_free"))) void VornbekFree(void* block) { std::free(block); }

// The MD5 of a file the page reads a piece at a time, on its own thread, to show it once picked: a
// state from vornbek_md5_start (null without memory), each piece given to vornbek_md5_update, and its
// 16 bytes written by vornbek_md5_end, which frees the state.
__attribute__((export_name("vornbek_md5_start"))) Md5State* VornbekMd5Start() {
  auto* state = static_cast<Md5State*>(std::malloc(sizeof(Md5State)));
  if (state != nullptr) Md5Init(state);
  return state;
}
__attribute__((export_name("vornbek_md5_update"))) void VornbekMd5Update(Md5State* state, const void* data,
                                                                         std::uint32_t size) {
  Md5Update(state, data, size);
}
__attribute__((export_name("vornbek_md5_end"))) void VornbekMd5End(Md5State* state, unsigned char* digest) {
  Md5Final(state, digest);
  std::free(state);
}

// A line's words are read where they lie: the fixed ones converted at once, the codes one at a time
// as the run reads them, so that a million codes cost their text and what the run keeps of them. form
// is a LineForm's number.
__attribute__((export_name("vornbek_run"))) int VornbekRun(char* text, std::uint32_t length, std::uint32_t form) {
  ListenToReasons(TellPage);
  const int status = RunVornbekLine(std::string_view(text, length), static_cast<LineForm>(form));
  std::free(text);
  return status;
}

// The answer to how a line reads (see ReadLineAnswer), given to vornbek_answer.
__attribute__((export_name("vornbek_read_line"))) void VornbekReadLine(char* text, std::uint32_t length,
                                                                       std::uint32_t form) {
  const std::string answer = ReadLineAnswer(std::string_view(text, length), static_cast<LineForm>(form));
  std::free(text);
  vornbek_answer(answer.data(), static_cast<std::uint32_t>(answer.size()));
}

// The answer to how a set reads (see ReadSetAnswer), given to vornbek_answer.
__attribute__((export_name("vornbek_read_set"))) void VornbekReadSet(char* text, std::uint32_t length) {
  const std::string answer = ReadSetAnswer(std::string_view(text, length));
  std::free(text);
  vornbek_answer(answer.data(), static_cast<std::uint32_t>(answer.size()));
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
