# The core's sources, listed once for the native programs and for the page's WebAssembly module: a
# new file of the core goes here alone. The platform layer's sources stay with each platform's build.
set(VORNBEK_TEXT_SOURCES  # text every layer shows or parses, the platform layer too
  src/text/ShownName.cpp src/text/Utf8.cpp src/text/Words.cpp)
set(VORNBEK_CORE_SOURCES  # patch codes and the line's format, the new file and its write policy, the digest
  src/patch/HexPairs.cpp src/patch/PatchCodes.cpp src/patch/HashArgument.cpp src/patch/ResultDigest.cpp src/set/SetText.cpp src/set/SetRecord.cpp
  src/set/PastedLine.cpp src/set/SetPaths.cpp
  src/image/Image.cpp src/image/Pieces.cpp src/image/ResultLane.cpp
  src/digest/Digest.cpp)
set(VORNBEK_RUN_SOURCES  # vornbek's run sequence, its messages and numbers
  src/run/Run.cpp src/run/Proof.cpp src/run/Messages.cpp src/run/Notes.cpp src/run/Number.cpp src/run/Progress.cpp src/run/SetRun.cpp
  src/run/SetRecordRun.cpp)
set(VORNBEK_MAKE_SOURCES  # vornbek-make
  src/make/PatchCodeWriter.cpp src/make/Quoting.cpp src/make/PatchCommand.cpp src/make/Script.cpp src/make/PageObject.cpp
  src/make/FilePair.cpp src/make/SetNames.cpp src/make/NoLineReasons.cpp src/make/FolderWalk.cpp src/make/FolderSet.cpp
  src/make/MakeRun.cpp)
# The part of the platform layer that makes no system call, shared by every target without Windows:
# MD5 under the CryptoAPI's shape, and argument text.
set(VORNBEK_PORTABLE_SOURCES
  src/platform/portable/ArgumentText.cpp src/platform/portable/Crypt.cpp
  src/platform/portable/Md5.cpp)
# Whole paths, so that a list means the same files from any folder's CMakeLists.txt.
foreach(sources VORNBEK_TEXT_SOURCES VORNBEK_CORE_SOURCES VORNBEK_RUN_SOURCES VORNBEK_MAKE_SOURCES VORNBEK_PORTABLE_SOURCES)
  list(TRANSFORM ${sources} PREPEND ${PROJECT_SOURCE_DIR}/)
endforeach()
