// A name shown to a person: in a reason, a notice or a complaint, on a terminal or in the page. The
// one way every program here shows a file's name or an argument, so that none of them lets a name
// act on the terminal or reorder the line it stands in.
#pragma once

#include "text/Text.h"

// True for what a terminal acts on instead of showing: a C0 control (CR and ESC among them), DEL, a
// C1 control (U+0080 to U+009F; U+009B is CSI, which terminals that read UTF-8 may still obey), and
// the lone units 0xDC80 to 0xDC9F, which stand for POSIX name bytes 0x80 to 0x9F that are not UTF-8
// and are printed as those bytes: the C1 controls of a terminal that reads 8-bit text.
bool IsTerminalControl(WCHAR c);

// True for a bidirectional control: the Arabic letter mark (U+061C), the left-to-right and
// right-to-left marks (U+200E, U+200F), the embeddings, overrides and their end (U+202A to U+202E),
// and the isolates and their end (U+2066 to U+2069). Shown raw, each reorders the text around it.
bool IsBidirectionalControl(WCHAR c);

// Returns name in single quotes, each character that IsTerminalControl or IsBidirectionalControl
// takes written out in ASCII, so that none reaches the terminal raw:
//   a C0 control or DEL     as \xHH      "a\rb"          -> 'a\x0Db'
//   a C1 control            as \u00HH    "csi" U+009B    -> 'csi\u009B'
//   a lone byte 0x80-0x9F   as \xHH      "csi" byte 0x9B -> 'csi\x9B'
//   a bidirectional control as \uHHHH    "exe" U+202E "txt.bin" -> 'exe\u202Etxt.bin'
// Everything else stays as it is, a quote or a backslash too: the result is for reading, not for
// giving back to a shell.
Text ShownName(const Text& name);
