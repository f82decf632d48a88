// The POSIX reads and writes that every file operation shares: whole counts moved over short calls
// and interruptions, and a failure's reason taken from errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/FileOffset.h"
#include "platform/Status.h"

// The failure of operation on file, for the reason errno holds now.
Status Failure(const char* operation, const std::string& file);
// Reads until count bytes came, the file ended, or an error.
bool ReadAll(int fd, FileOffset offset, void* buffer, std::uint32_t count, std::uint32_t* got);
// Writes every byte, at offset or, when positional is false, wherever the stream stands (a pipe, a
// terminal: the console's lines too).
bool WriteAll(int fd, bool positional, FileOffset offset, const void* data, std::size_t count);
// Drops O_NONBLOCK, which an open used only so that it could not hang.
bool MakeBlocking(int fd);
