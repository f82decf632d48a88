// The programs as the page runs them: vornbek on a line the page was given, with what the page asks
// of a line or a set before it runs them; and vornbek-make, with --html writing the page it runs in,
// which the page gives, through the page's standard output.
//
// The page's questions are answered in JSON, each field a rule the page would otherwise write again:
// how a line splits into words, where a set's lines are and what their paths name, and why a set is
// refused before a byte of a file is read. The page says each answer in its own words.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "make/MakeRun.h"
#include "make/PageObject.h"
#include "patch/Arguments.h"
#include "patch/PatchCodes.h"
#include "patch/ResultDigest.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "platform/portable/ArgumentText.h"
#include "programs/Programs.h"
#include "set/PastedLine.h"
#include "set/SetPaths.h"
#include "set/SetText.h"
#include "text/Ascii.h"
#include "text/Hex.h"

namespace {

// How many of a line's first words the page reads: the program, the fixed five and the first code.
constexpr int kHeadWords = 7;
// How much of a refused md5= argument the page shows; of a longer one, the page says it is cut.
constexpr std::size_t kShownUnits = 40;

// True when a line's source is the null device, the empty source that a line making a new file
// reads: /dev/null for a POSIX shell, NUL (any case) for cmd.exe, as vornbek-make writes them, and
// \\.\NUL, the name every name of it leads to on Windows. The page reads no file for it.
bool IsEmptySourceName(TextView path) {
  const auto is = [](TextView text, const char* ascii, bool anyCase) {
    for (std::size_t i = 0;; ++i) {
      if (ascii[i] == '\0') return i == text.size();
      if (i == text.size()) return false;
      const WCHAR c = anyCase && text[i] >= u'A' && text[i] <= u'Z' ? static_cast<WCHAR>(text[i] + 32) : text[i];
      if (c != static_cast<unsigned char>(ascii[i])) return false;
    }
  };
  return is(path, "/dev/null", false) || is(path, "nul", true) || is(path, "\\\\.\\nul", true);
}

void AppendText(std::string& out, TextView text) { AppendJsonString(out, Text(text)); }

void AppendTexts(std::string& out, const std::vector<Text>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    AppendText(out, texts[i]);
  }
  out += ']';
}

// ,"key":
void AppendKey(std::string& out, const char* key) { out.append(",\"").append(key).append("\":"); }

const char* Truth(bool value) { return value ? "true" : "false"; }

// The word at position of words, up to one unit past what the page shows.
Text WordStart(const Words& words, int position) {
  Text word;
  words.ForEachPiece(position, [&](int at, TextView piece, bool) {
    if (at == position && word.size() <= kShownUnits) word.append(piece.substr(0, kShownUnits + 1 - word.size()));
  });
  return word;
}

// What a refused md5= argument is, as the page shows it: "argument", its first units, and "cut"
// where it is longer.
void AppendArgument(std::string& out, const Words& words, int position) {
  const Text word = WordStart(words, position);
  AppendKey(out, "argument");
  AppendText(out, TextView(word).substr(0, kShownUnits));
  AppendKey(out, "cut");
  out += Truth(word.size() > kShownUnits);
}

const char* FoundName(ResultDigest::Found found) {
  switch (found) {
    case ResultDigest::Found::kNone:
      return "none";
    case ResultDigest::Found::kDigest:
      return "digest";
    case ResultDigest::Found::kDamaged:
      return "damaged";
    case ResultDigest::Found::kTwice:
      return "twice";
  }
  return "none";
}

// A line's words, as the page reads them before a run: "count", "head" (the first kHeadWords, the
// program's name "vornbek" first), "empty" (its source is the empty source), "destinationIsCode" (its
// destination has a patch code's form: most likely the new size was left out), and "result", the new
// file's digest that the line gives after its destination: {"found": "none", "digest", "damaged" or
// "twice", "digest": the digest in lower-case hex where it is whole, and the argument refused (see
// AppendArgument)}. Without braces: the fields go into an object.
void AppendLine(std::string& out, const Words& words, const std::vector<Text>& head) {
  out.append("\"count\":").append(std::to_string(words.size()));
  AppendKey(out, "head");
  AppendTexts(out, head);
  AppendKey(out, "empty");
  out += Truth(head.size() > kSource && IsEmptySourceName(head[kSource]));
  AppendKey(out, "destinationIsCode");
  out += Truth(head.size() > kDestination && HasPatchCodeForm(head[kDestination].c_str()));
  const ResultDigest result = words.size() > kFixedCount ? FindResultDigest(words, kFixedCount) : ResultDigest();
  AppendKey(out, "result");
  out.append("{\"found\":\"").append(FoundName(result.found)).append("\"");
  if (result.found == ResultDigest::Found::kDigest) {
    AppendKey(out, "digest");
    out.append("\"").append(LowerHex(result.digest, kHashArgumentPairs)).append("\"");
  }
  if (result.found == ResultDigest::Found::kDamaged || result.found == ResultDigest::Found::kTwice) {
    AppendArgument(out, words, result.position);
  }
  out += '}';
}

// {"fault": name, "mark": the unquoted ; & or | where that is what it is}: why text is not one
// command.
std::string SplitFaultAnswer(const SplitFault& fault, const std::string& more = "") {
  static constexpr const char* kNames[] = {"", "nul", "command-mark", "open-quote", "lines-of-their-own"};
  std::string out = "{\"fault\":\"";
  out.append(kNames[static_cast<int>(fault.kind)]).append("\"");
  if (fault.kind == SplitFault::Kind::kCommandMark) out.append(",\"mark\":\"").append(1, fault.mark).append("\"");
  return out + more + "}";
}

std::vector<Text> HeldWords(const Words& words) {
  std::vector<Text> held;
  for (int i = 0; i < words.held() && i < kHeadWords; ++i) held.emplace_back(words[i]);
  return held;
}

// A set's fault, {"fault": name, "line": the line's number, and name's own fields}.
std::string SetFault(const char* name, std::size_t line, const std::string& fields = "") {
  return std::string("{\"fault\":\"") + name + "\",\"line\":" + std::to_string(line) + fields + "}";
}

}  // namespace

int RunVornbekLine(std::string_view line, LineForm form) {
  switch (form) {
    case LineForm::kPasted: {
      PastedLine pasted;
      if (ReadPastedLine(line, AppendTextFromUtf8, kFixedCount, &pasted).found()) return -1;
      return RunVornbek(PastedLineWords(pasted, AppendTextFromUtf8));
    }
    case LineForm::kSetLine: {
      std::vector<SetLine> lines;
      std::string why;
      if (!ReadSetText(line, AppendTextFromUtf8, kFixedCount, &lines, &why) || lines.size() != 1) return -1;
      return RunVornbek(SetLineWords(lines.front(), AppendTextFromUtf8));
    }
    case LineForm::kPacked:
      return RunVornbek(PackedWords(line, kFixedCount));
  }
  return -1;
}

// {"count", "head", "empty", "destinationIsCode", "result"} as AppendLine writes them, or
// {"fault", "mark"} as SplitFaultAnswer does.
std::string ReadLineAnswer(std::string_view line, LineForm form) {
  std::string out = "{";
  if (form == LineForm::kPacked) {
    const PackedWords words(line, kHeadWords);
    AppendLine(out, words, HeldWords(words));
    return out + "}";
  }
  PastedLine pasted;
  const SplitFault fault = ReadPastedLine(line, AppendTextFromUtf8, kHeadWords, &pasted);
  if (fault.found()) return SplitFaultAnswer(fault);
  AppendLine(out, PastedLineWords(pasted, AppendTextFromUtf8), pasted.held);
  return out + "}";
}

// {"lines": [each line's {"number", "start" and "end" (where its bytes are in the set), the fields
// of AppendLine, "source" and "destination" (its paths), "sourceParts" and "destinationParts" (their
// parts inside the folder, or null; see PartsInFolder), "sourceKey" and "destinationKey" (PathKey)}]},
// or the first fault of the set, {"fault", "line", ...}, in this order: a line that cannot be split
// ("nul", "command-mark" with "mark", "open-quote"), or that does not run vornbek ("not-vornbek",
// with its first "word"); a line with fewer than the five fixed arguments ("not-whole", "given"); no
// line at all ("no-line", line 0); two lines that meet ("reads-written": "line" reads "path", which
// "other" writes; "both-write": "other" and "line" both write "path"); and a line's md5= argument
// ("result-damaged", "result-twice", with the argument as AppendArgument writes it).
std::string ReadSetAnswer(std::string_view set) {
  std::vector<SetLine> lines;
  std::string why;
  SetTextFault fault;
  if (!ReadSetText(set, AppendTextFromUtf8, kHeadWords, &lines, &why, &fault)) {
    if (fault.split.found()) {
      return SplitFaultAnswer(fault.split, ",\"line\":" + std::to_string(fault.number));
    }
    std::string word;
    AppendText(word, fault.firstWord);
    return SetFault("not-vornbek", fault.number, ",\"word\":" + word);
  }
  for (const SetLine& line : lines) {
    if (line.count < kFixedCount) {
      return SetFault("not-whole", line.number, ",\"given\":" + std::to_string(line.count - 1));
    }
  }
  if (lines.empty()) return SetFault("no-line", 0);
  std::vector<SetLinePaths> paths;
  for (const SetLine& line : lines) {
    paths.push_back({line.number, IsEmptySourceName(line.held[kSource]), PathKey(line.held[kSource]),
                     PathKey(line.held[kDestination])});
  }
  const SetEdge edge = FindSetEdge(paths);
  if (edge.kind != SetEdge::Kind::kNone) {
    const SetLine& line = lines[edge.line];
    std::string fields = ",\"other\":" + std::to_string(lines[edge.other].number) + ",\"path\":";
    const bool reads = edge.kind == SetEdge::Kind::kReadsWritten;
    AppendText(fields, line.held[reads ? kSource : kDestination]);
    return SetFault(reads ? "reads-written" : "both-write", line.number, fields);
  }
  for (const SetLine& line : lines) {
    const SetLineWords words(line, AppendTextFromUtf8);
    const ResultDigest result = FindResultDigest(words, kFixedCount);
    if (result.found != ResultDigest::Found::kDamaged && result.found != ResultDigest::Found::kTwice) continue;
    std::string fields;
    AppendArgument(fields, words, result.position);
    return SetFault(result.found == ResultDigest::Found::kTwice ? "result-twice" : "result-damaged", line.number,
                    fields);
  }
  std::string out = "{\"lines\":[";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const SetLine& line = lines[i];
    if (i > 0) out += ',';
    out.append("{\"number\":").append(std::to_string(line.number));
    AppendKey(out, "start");
    out.append(std::to_string(line.bytes.data() - set.data()));
    AppendKey(out, "end");
    out.append(std::to_string(line.bytes.data() + line.bytes.size() - set.data()));
    out += ',';
    std::vector<Text> head = line.held;
    head.front() = Ascii("vornbek");  // the program's name, as the line gives it or not
    AppendLine(out, SetLineWords(line, AppendTextFromUtf8), head);
    for (const int position : {kSource, kDestination}) {
      const TextView path = line.held[position];
      const bool source = position == kSource;
      AppendKey(out, source ? "source" : "destination");
      AppendText(out, path);
      AppendKey(out, source ? "sourceParts" : "destinationParts");
      const std::optional<std::vector<Text>> parts = PartsInFolder(path);
      if (parts) {
        AppendTexts(out, *parts);
      } else {
        out += "null";
      }
      AppendKey(out, source ? "sourceKey" : "destinationKey");
      AppendText(out, PathKey(path));
    }
    out += '}';
  }
  return out + "]}";
}

int RunVornbekMakeInBrowser(int argumentCount, const WCHAR* const* arguments, std::string_view pageHead,
                            std::string_view pageTail, void (*formEnd)()) {
  return RunMake(argumentCount, arguments, {pageHead, pageTail, WriteOutput}, formEnd);
}
