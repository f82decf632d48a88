// A vornbek line's arguments by position, the program's path being 0: the five fixed ones, then the
// patch codes (and the new file's digest, md5=) after the destination.
#pragma once

enum ArgumentPosition { kSource = 1, kSize, kHash, kNewSize, kDestination, kFixedCount };
