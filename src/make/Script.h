// The scripts of vornbek-make --script: a POSIX sh script or a Windows .cmd file around a vornbek
// command, that finds vornbek and succeeds only when vornbek says the file was patched.
#pragma once

#include "make/Quoting.h"
#include "text/Text.h"

// Returns the line of a script that runs command, a line BuildCommand made, with the vornbek the
// script found in place of the program's name and vornbek's output kept for the script's check.
Text ScriptRunLine(const Text& command, Quoting quoting);

// Returns a script that a user runs as it is: it finds vornbek next to itself first, else on the PATH
// (else says so and fails), runs command as ScriptRunLine writes it, and succeeds only when the last
// line vornbek printed is "Patched successfully"; otherwise it shows what vornbek printed and fails.
// For a POSIX sh (kPosixShell) or a Windows .cmd file (kWindowsCmd); every line ends in '\n'.
Text BuildScript(const Text& command, Quoting quoting);
