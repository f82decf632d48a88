// File operations in the browser. The source is a file the user picked, read in pieces (File.slice)
// by the page's Worker; the destination is always a new result (the source's slices and the codes'
// bytes, or a copy) that the user receives only once it is committed, saved under the destination's name: so every run is a replacement, and a run that
// fails leaves the user nothing but the message. There are no other programs to take turns with, no
// links and no attributes to keep.
#include "platform/Files.h"

#include <string>

#include "platform/portable/ArgumentText.h"
#include "platform/web/Imports.h"
#include "text/PathParts.h"

namespace {

std::string Utf8(const WCHAR* path) { return Utf16ToBytes(path); }

// The result is saved under the last part of the destination's path, after its last / or \ (what
// the page offers to save under). Why no file can have that name, or nullptr when one can: natively
// the tool says File error for these (a folder, nothing, or a name too long for Linux).
const char* WhyNoFileIsNamed(const std::string& path) {
  const std::string last = LastPathPart(path, IsSlashOrBackslash);
  if (path.empty()) return "no file has an empty name";
  if (last.empty() || last == "." || last == "..") return "it names a folder, not a file";
  // The longest name of a file on the systems the tool runs on, counted as Linux counts it.
  if (last.size() > 255) return "the name is longer than a file's name can be (255 bytes)";
  return nullptr;
}

// A failure the page reported as the negative code: its reason is the page's (see SystemErrorText).
Status Failure(const char* operation, std::int32_t code, const std::string& file) {
  return Status::Failed(operation, -code, file);
}

}  // namespace

// --- SourceFile ---

struct SourceFile::Native {
  std::int32_t handle = -1;
  std::uint64_t size = 0;
  std::string path;
};

SourceFile::SourceFile() : native_(new Native) {}

SourceFile::~SourceFile() { Close(); }

Status SourceFile::Open(const WCHAR* path) {
  Close();
  native_->path = Utf8(path);
  const std::int32_t handle =
      vornbek_source_open(native_->path.data(), static_cast<std::uint32_t>(native_->path.size()));
  if (handle < 0) return Failure("open", handle, native_->path);
  native_->handle = handle;
  native_->size = static_cast<std::uint64_t>(vornbek_source_size(handle));
  return {};
}

bool SourceFile::IsOpen() const { return native_->handle >= 0; }

// The page gives the empty source as an empty picked file; it makes its new files itself.
bool SourceFile::IsEmptySource() const { return false; }

std::uint64_t SourceFile::Size() const { return native_->size; }

// Each picked file is a file of its own.
FileIdentity SourceFile::Identity() const { return {1, static_cast<std::uint64_t>(native_->handle) + 1}; }

// A picked file cannot change unseen: the browser refuses to read one that changed since it was
// picked, and the read fails.
void SourceFile::WatchForChanges() {}

Status SourceFile::Unchanged() const { return {}; }

std::string SourceFile::Name() const { return native_->path; }

Status SourceFile::ReadAt(FileOffset offset, void* buffer, std::uint32_t count, std::uint32_t* got) {
  *got = 0;
  if (count == 0) return {};
  const std::int32_t read = vornbek_source_read(native_->handle, static_cast<double>(offset), buffer, count);
  if (read < 0) return Failure("read", read, native_->path);
  *got = static_cast<std::uint32_t>(read);
  return {};
}

void SourceFile::Close() {
  if (native_->handle < 0) return;
  vornbek_source_close(native_->handle);
  native_->handle = -1;
}

// --- DestinationFile ---

struct DestinationFile::Native {
  FileFacts facts;
  std::string path;
};

DestinationFile::DestinationFile() : native_(new Native) {}

DestinationFile::~DestinationFile() = default;

Status DestinationFile::Open(const WCHAR* path) {
  native_->path = Utf8(path);
  native_->facts = FileFacts{};  // always a new file, under the name the line gives
  if (const char* why = WhyNoFileIsNamed(native_->path)) return Status::Failed("open", why, native_->path);
  return {};
}

const FileFacts& DestinationFile::Facts() const { return native_->facts; }

// A page's result is a new file of its own: no other program waits on it, nor it on one.
WaitStart StartWaiting() { return {}; }

Status DestinationFile::Lock(const StillWaiting&, const WaitStart*) { return {}; }

Status DestinationFile::Unchanged() const { return {}; }

// The destination itself is never written: only a new result, committed whole.
Status DestinationFile::WriteAt(FileOffset, const void*, std::uint32_t) {
  return Status::Failed("write", "the page writes only a new file", native_->path);
}

Status DestinationFile::Reserve(FileOffset, bool* unsupported) {
  *unsupported = true;
  return {};
}

void DestinationFile::GiveBackRoom() {}

Status DestinationFile::SetLength(FileOffset) {
  return Status::Failed("write", "the page writes only a new file", native_->path);
}

Status DestinationFile::Flush() { return {}; }

Status DestinationFile::Close() { return {}; }

// --- NewFile ---

struct NewFile::Native {
  bool made = false;
  bool placed = false;
  std::string path;
  std::string clonedFrom;  // the source's path, while the result is read as the source's copy
};

NewFile::NewFile() : native_(new Native) {}

NewFile::~NewFile() {
  if (native_->made && !native_->placed) vornbek_result_discard();
}

NewFile::Made NewFile::Create(const DestinationFile& destination, const SourceFile&, Status* why) {
  native_->path = destination.Handles().path;
  const std::int32_t made =
      vornbek_result_create(native_->path.data(), static_cast<std::uint32_t>(native_->path.size()));
  if (made < 0) {
    if (why != nullptr) *why = Failure("create", made, native_->path);
    return Made::kFailed;
  }
  native_->made = true;
  return Made::kMade;
}

Status NewFile::WriteAt(FileOffset offset, const void* data, std::uint32_t count) {
  if (count == 0) return {};
  const std::int32_t written = vornbek_result_write(static_cast<double>(offset), data, count);
  return written < 0 ? Failure("write", written, native_->path) : Status{};
}

Status NewFile::ReadAt(FileOffset offset, void* buffer, std::uint32_t count, std::uint32_t* got) {
  *got = 0;
  if (count == 0) return {};
  const std::int32_t read = vornbek_result_read(static_cast<double>(offset), buffer, count);
  // What is read of a copy being made is the source's slices: a failure is the source's.
  if (read < 0) return Failure("read", read, native_->clonedFrom.empty() ? native_->path : native_->clonedFrom);
  *got = static_cast<std::uint32_t>(read);
  return {};
}

// The result refers to the picked file where the browser refuses to read a file changed since it
// was picked: the core's reads of the result are the file's slices, read once, and the result the
// user saves is those slices read again, or nothing. Elsewhere the page copies the source into the
// result as it reads it, in a Worker of its own, and the core's reads are served from the very
// slices written into it. Either way what is digested is what the result holds.
bool NewFile::CloneFrom(const SourceFile& source) {
  if (!source.IsOpen() || vornbek_result_clone(source.Handles().handle) != 1) return false;
  native_->clonedFrom = source.Handles().path;
  return true;
}

std::uint64_t NewFile::Length() const { return static_cast<std::uint64_t>(vornbek_result_length()); }

Status NewFile::SetLength(FileOffset length) {
  const std::int32_t set = vornbek_result_set_length(static_cast<double>(length));
  return set < 0 ? Failure("write", set, native_->path) : Status{};
}

void NewFile::StartWriteback(FileOffset, FileOffset) {}

LostAttributes NewFile::KeepAttributesOf(const DestinationFile&) { return {}; }

Status NewFile::Flush() {
  const std::int32_t flushed = vornbek_result_flush();
  return flushed < 0 ? Failure("flush", flushed, native_->path) : Status{};
}

// The page flushes and closes the result whole as it commits it: nothing to seal before.
Status NewFile::Seal(const DestinationFile&) { return {}; }

Status NewFile::Commit(const DestinationFile&) {
  const std::int32_t committed = vornbek_result_commit();
  if (committed < 0) return Failure("save", committed, native_->path);
  native_->placed = true;
  return {};
}

// A picked file's name has no folder in it; a name from a line is read as a POSIX path.
bool IsPathSeparator(WCHAR c) { return c == u'/'; }

bool StartsInCurrentFolder(const WCHAR* path) { return path[0] != u'/'; }

// The page has no folders: only the lexical rule holds.
bool StaysInCurrentFolder(const WCHAR* path) {
  const Text name(path);
  if (name.empty() || name[0] == u'/') return false;
  for (std::size_t start = 0;;) {
    const std::size_t end = name.find(u'/', start);
    if (name.compare(start, end == Text::npos ? Text::npos : end - start, u"..") == 0) return false;
    if (end == Text::npos) return true;
    start = end + 1;
  }
}

// The page applies one line at a time and keeps no record: a set is put together above the core.
std::string NewFile::WaitingName() { return std::string(); }
Status NewFile::FlushName(const DestinationFile&) { return {}; }
void NewFile::KeepWaiting() {}
Status NewFile::Look(FileLook* look) const {
  *look = FileLook{};
  return {};
}
const Status& NewFile::LeftBehind() const {
  static const Status none;
  return none;
}
bool SameDestination(const DestinationFile&, const DestinationFile&) { return false; }
Status WriteRecord(const DestinationFile&, const std::string&, const std::string&) { return {}; }
Status ReadRecord(const DestinationFile&, const std::string&, std::size_t, std::string* bytes, bool* found) {
  bytes->clear();
  *found = false;
  return {};
}
Status RemoveRecord(const DestinationFile&, const std::string&) { return {}; }
Status TakeSetTurn(const DestinationFile&, const StillWaiting&, const WaitStart*) { return {}; }
bool IsWaitingName(const std::string&) { return false; }
Status LookBeside(const DestinationFile&, const std::string&, FileLook* look) {
  *look = FileLook{};
  return {};
}
Status LookAtDestination(const DestinationFile&, FileLook* look) {
  *look = FileLook{};
  return {};
}
Status RenameWaitingOver(const DestinationFile&, const std::string&) { return {}; }
Status LinkWaitingIn(const DestinationFile&, const std::string&) { return {}; }
Status RemoveBeside(const DestinationFile&, const std::string&) { return {}; }
Status FlushFolderOf(const DestinationFile&) { return {}; }
void RemoveHiddenNamesOf(const DestinationFile&) {}
bool MakeRoomForOpenFiles(std::size_t) { return true; }
// --- Folders ---

// The page picks files, never folders: no path leads to one here.
bool IsFolder(const WCHAR*) { return false; }

FileIdentity CurrentFolder() { return {}; }

Status ListFolder(const WCHAR* path, std::vector<FolderEntry>* entries, FileIdentity* identity) {
  entries->clear();
  *identity = FileIdentity{};
  return Status::Failed("list", "the page has no folders, only the files picked in it", Utf8(path));
}
