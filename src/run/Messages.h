// The console messages and the usage text. Every message is fixed text, one line.
#pragma once

inline constexpr const char kBanner[] = "Vornbek";
inline constexpr const char kInvalidArguments[] = "Invalid arguments";
inline constexpr const char kDifferentFileSize[] = "Different file size";
inline constexpr const char kMemoryError[] = "Memory error";
inline constexpr const char kFileError[] = "File error";
inline constexpr const char kDifferentFileHash[] = "Different file hash";
inline constexpr const char kComparedSuccessfully[] = "Compared successfully";
inline constexpr const char kPatchedSuccessfully[] = "Patched successfully";

// Prints one message as a line on standard output.
void PrintMessage(const char* message);
// Prints the usage text.
void PrintUsage();
