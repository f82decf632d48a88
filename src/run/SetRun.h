// A set of vornbek lines applied as one: every source proven before anything is written, then every
// destination put in place together, with a record that lets the next run finish what a crash cut.
#pragma once

#include "digest/Digest.h"
#include "run/Messages.h"
#include "text/Text.h"

// Applies the set in the file at path, after the banner: prints each line's message, then "Patched
// successfully" for each line once all are in place; says on reasons which line stopped the set.
void RunSet(const WCHAR* path, const Reasons& reasons, const ProviderContext& provider);
