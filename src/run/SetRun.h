// A set of vornbek lines applied as one: every source proven before anything is written, then every
// destination put in place together, with a record that lets the next run finish what a crash cut.
#pragma once

#include "digest/Digest.h"
#include "run/Messages.h"
#include "text/Text.h"

// Applies the set in the file at path, after the banner: prints each line's message, then "Patched
// successfully" for each line once all are in place; says on reasons which line stopped the set.
// A set costs about its own size: its bytes are held once, each line as a range of them with its
// fixed words as text, and a line's codes are read from those bytes whenever the run goes through
// them; a list of them (16 bytes a code, 12 where sizes have 32 bits, and its data) is held only while
// that line's file is made ready.
void RunSet(const WCHAR* path, const Reasons& reasons, const ProviderContext& provider);
