// What a set's run knows of each line, and the record that carries the set from one run to the next
// (src/run/SetRecordRun.cpp): the two halves of the set's sequence (src/run/SetRun.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "digest/Digest.h"
#include "image/Image.h"
#include "patch/PatchCodes.h"
#include "platform/Files.h"
#include "run/Messages.h"
#include "set/SetText.h"
#include "text/Text.h"

// One line of the set as it runs.
struct SetMember {
  const SetLine* line = nullptr;  // holding the line's fixed words; the codes are read from the set's bytes
  FileOffset size = 0;
  FileOffset imageSize = 0;
  std::uint8_t expected[kDigestSize] = {};
  bool hasResult = false;  // the line gives the new file's digest: result
  std::uint8_t result[kDigestSize] = {};
  std::unique_ptr<ImageWriter> writer;
  std::unique_ptr<SourceFile> source;
  Status opened;  // how the source opened
  FileLook made;  // what its new file is, for the record

  std::string Name() const { return "line " + std::to_string(line->number) + ": "; }
  // One of the line's fixed words, the program's name being 0.
  const WCHAR* Argument(int position) const { return line->held[position].c_str(); }
};

// The record's name: one for each set's text, so that only a run of the same set finds it.
std::string SetRecordName(const std::string& setBytes, const ProviderContext& provider);
// What an earlier run of the same set left, finished or undone. False, with the messages printed,
// when the run ends here: the set was finished, or what it left cannot be dealt with.
bool SettleEarlierRun(std::vector<SetMember>& members, const std::string& record, const Reasons& reasons);
// Puts every ready file in place under the record. False, with the message printed.
bool PlaceAll(std::vector<SetMember>& members, const std::string& record, const Reasons& reasons);
