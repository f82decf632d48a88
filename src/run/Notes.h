// Notes on a line that runs but is probably not what its writer meant: a forgotten newsize, a hash
// with a digit too many, a code that is ignored, skipped or cut. Said on the reasons channel only; standard output never changes.
#pragma once

#include <string>

#include "patch/ResultDigest.h"
#include "platform/FileOffset.h"
#include "run/Messages.h"
#include "text/Text.h"
#include "text/Words.h"

// Says one line for each mistake in the arguments of a line with at least the five fixed ones, in
// argument order, where reasons are shown. size and newsize are as the line's numbers read.
void NoteArgumentMistakes(const Reasons& reasons, const Words& arguments, FileOffset size, FileOffset newsize);

// True when text is no patch code but looks like one mistyped: hex digits, then only hex digits and
// the marks a code might be typed with (a colon with too few or too many offset digits, a space, an
// equals sign).
bool LooksLikeACode(const WCHAR* text);

// The reason a line is refused for its "md5=" argument (damaged, or given twice), which what names.
std::string ResultDigestFault(const ResultDigest& result, const std::string& what);
