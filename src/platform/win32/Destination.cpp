// The destination on Windows: opened as a redirect would open it, its file's name found from the
// handle, its turn among the runs of vornbek, the check that it is as the turn left it, and two
// destinations told apart.
#include <algorithm>

#include "platform/win32/Handles.h"

WaitStart StartWaiting() { return {static_cast<std::int64_t>(GetTickCount64())}; }

bool Turn::Take(const FileIdentity& identity, const StillWaiting& stillWaiting, ULONGLONG deadline) {
  Release();
  std::wstring name = L"vornbek-";
  AppendHexDigits(name, identity.volume, 16, HexCase::kLower);
  name += L'-';
  AppendHexDigits(name, identity.file, 16, HexCase::kLower);
  // Runs in every session take turns where they can; where the global name belongs to another
  // user, whose mutex we may not wait for, at least the runs of this session do. A file replaced
  // meanwhile still fails the check before the rename.
  for (const wchar_t* space : {L"Global\\", L"Local\\"}) {
    mutex_.Reset(CreateMutexExW(/*lpMutexAttributes=*/nullptr, (space + name).c_str(),
                                /*dwFlags=*/0, SYNCHRONIZE | MUTEX_MODIFY_STATE));
    if (mutex_.valid()) break;
  }
  if (!mutex_.valid()) return false;
  const auto left = [deadline] {
    const ULONGLONG now = GetTickCount64();
    return static_cast<DWORD>(now >= deadline ? 0 : std::min<ULONGLONG>(deadline - now, 0xFFFFFFFE));
  };
  DWORD waited = WaitForSingleObject(mutex_.get(), stillWaiting ? std::min<DWORD>(1000, left()) : left());
  if (waited == WAIT_TIMEOUT && stillWaiting && left() > 0) {
    stillWaiting(std::string());
    waited = WaitForSingleObject(mutex_.get(), left());
  }
  held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  if (!held_) {
    const DWORD error = waited == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError();
    mutex_.Close();
    SetLastError(error);
  }
  return held_;
}

void Turn::Release() {
  if (held_) ReleaseMutex(mutex_.get());
  held_ = false;
  mutex_.Close();
}

DestinationFile::DestinationFile() : native_(std::make_unique<Native>()) {}

DestinationFile::~DestinationFile() {
  // The file first: the run whose turn comes next may replace it at once.
  native_->file.Close();
  native_->turn.Release();
}

Status DestinationFile::Open(const WCHAR* path) {
  return Outcome("open", std::wstring(path), [&]() -> bool {
    Native& n = *native_;
    n.file.Close();
    n.given = path;
    n.facts = FileFacts{};
    const std::wstring full = FullPath(path);
    if (full.empty()) return false;
    n.name = ExtendedPath(full);
    n.folder = FolderOf(n.name);

    // Write access tells at once whether the file may be written; a device or a pipe takes no more.
    n.file.Reset(CreateFileW(OpenName(path, full).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                             kShareAll, /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr));
    if (!n.file.valid()) {
      if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
      // No file by that name: the folder it would go in must be there.
      const DWORD folder = GetFileAttributesW(n.folder.c_str());
      if (folder == INVALID_FILE_ATTRIBUTES || (folder & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
      n.facts.kind = FileFacts::Kind::kMissing;
      return true;
    }
    if (GetFileType(n.file.get()) != FILE_TYPE_DISK || NamesWholeDevice(n.name)) {
      n.facts.kind = FileFacts::Kind::kOther;
      n.folder.clear();
      return true;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(n.file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
      // Whoever runs the tool, a file marked read-only is not replaced.
      n.file.Close();
      return false;
    }
    // The name the opened file goes by, links followed: a symbolic link's target is the file replaced,
    // and the link stays. Asked of the handle, not of the name's attributes: Wine shows a Unix symbolic
    // link as a plain file, and replacing the link by name there removes its target.
    std::wstring target = FinalName(n.file.get());
    const DWORD attributes = GetFileAttributesW(n.name.c_str());
    if (!target.empty() || (attributes != INVALID_FILE_ATTRIBUTES &&
                            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
      if (target.empty()) {
        n.file.Close();
        return false;
      }
      n.name = std::move(target);
      n.folder = FolderOf(n.name);
    } else {
      // The name as the folder spells it: a replacement through "FOO.TXT" or an 8.3 short name leaves
      // the name "foo.txt" as it was.
      WIN32_FIND_DATAW entry;
      const HANDLE search = FindFirstFileW(n.name.c_str(), &entry);
      if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        n.name = n.folder + entry.cFileName;
      }
    }
    n.facts.kind = FileFacts::Kind::kRegular;
    n.facts.identity = IdentityOf(info);
    n.size = Join(info.nFileSizeHigh, info.nFileSizeLow);
    n.facts.links = info.nNumberOfLinks;
    n.lastWrite = info.ftLastWriteTime;
    // The handle comes with the turn (Lock): until then none of ours stays open, as Windows renames
    // nothing over an open file. A set opens all its destinations before it waits for their turns,
    // and another run that has the turn on one of them must be able to put its new file in place.
    if (!n.locking) n.file.Close();
    return true;
  });
}

const FileFacts& DestinationFile::Facts() const { return native_->facts; }

Status DestinationFile::Lock(const StillWaiting& stillWaiting, const WaitStart* since) {
  // Anyone who can learn the file's identity can hold the mutex of its turn, another user's run
  // too, or a program that makes it in the global namespace open to all: the wait must end. Then the
  // run fails, as on Linux; no one can tell who holds a mutex.
  const ULONGLONG deadline = TurnDeadline(since);
  bool timedOut = false;
  const Status locked = Outcome("lock", native_->given, [&]() -> bool {
    Native& n = *native_;
    bool told = false;  // whoever waits is told once, not once a pass
    const StillWaiting tell = [&](const std::string& holder) {
      stillWaiting(holder);
      told = true;
    };
    // Each pass waits for the turn on the file the name led to; the run that had it may have put a
    // new file under the name meanwhile, which is then the one to wait for. Every pass waits for
    // another run's whole write, so the bound is never reached in practice.
    for (int pass = 0; pass < 1000; ++pass) {
      // Nothing to lock yet, or nothing that a lock could protect: a device or a pipe.
      if (n.facts.kind != FileFacts::Kind::kRegular) {
        n.turn.Release();
        return true;
      }
      // No handle of ours stays open while we wait: the run that has the turn could not rename over
      // the file.
      const FileIdentity identity = n.facts.identity;
      n.file.Close();
      if (!n.turn.Take(identity, told || !stillWaiting ? nullptr : tell, deadline)) {
        timedOut = GetLastError() == ERROR_TIMEOUT;
        return false;
      }
      // Opened again now that the turn is ours, so that the size and time Unchanged compares are the
      // ones left by the run before.
      const std::wstring given = n.given;
      n.locking = true;
      const bool opened = static_cast<bool>(Open(given.c_str()));
      n.locking = false;
      if (!opened) return false;
      if (n.facts.kind == FileFacts::Kind::kRegular && n.facts.identity == identity) {
        WaitOutCoarseTime(n.lastWrite);
        if (InjectedFailure("hold-turn")) {
          // Says, by a file beside the destination, that the turn is held; then holds it.
          ScopedHandle held(CreateFileW((n.given + L".turn-held").c_str(), GENERIC_WRITE, kShareAll,
                                        /*lpSecurityAttributes=*/nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                        /*hTemplateFile=*/nullptr));
          held.Close();
          Sleep(INFINITE);
        }
        return true;
      }
    }
    return false;
  });
  if (timedOut) return Status::Failed("lock", TurnWaitedOut(since), Utf8(native_->given));
  return locked;
}

Status DestinationFile::Unchanged() const {
  const auto unchanged = [&]() -> bool {
    const Native& n = *native_;
    switch (n.facts.kind) {
      case FileFacts::Kind::kMissing:
        return GetFileAttributesW(n.name.c_str()) == INVALID_FILE_ATTRIBUTES &&
               GetLastError() == ERROR_FILE_NOT_FOUND;
      case FileFacts::Kind::kOther:
        return true;
      case FileFacts::Kind::kRegular:
        break;
    }
    return n.file.valid() && NameLeadsTo(n.name, n.facts.identity, n.size, n.lastWrite);
  };
  if (unchanged()) return {};
  return Status::Failed("replace", "another program changed it during the run", Utf8(native_->given));
}

namespace {

// True when two names are one name to the file system: Windows compares them without case.
bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                              /*bIgnoreCase=*/TRUE) == CSTR_EQUAL;
}

// True when two folders, each given with its trailing separator, are one: spelt alike, or the same
// folder reached by two ways (a short name, a link, a second drive letter).
bool SameFolder(const std::wstring& a, const std::wstring& b) {
  if (SameName(a, b)) return true;
  BY_HANDLE_FILE_INFORMATION x;
  BY_HANDLE_FILE_INFORMATION y;
  const auto identify = [](const std::wstring& folder, BY_HANDLE_FILE_INFORMATION* info) {
    const ScopedHandle handle(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                          /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                          /*hTemplateFile=*/nullptr));
    return handle.valid() && GetFileInformationByHandle(handle.get(), info);
  };
  return identify(a, &x) && identify(b, &y) && IdentityOf(x) == IdentityOf(y);
}

}  // namespace

bool SameDestination(const DestinationFile& a, const DestinationFile& b) {
  const DestinationFile::Native& x = a.Handles();
  const DestinationFile::Native& y = b.Handles();
  if (x.facts.kind != y.facts.kind) return false;
  switch (x.facts.kind) {
    case FileFacts::Kind::kRegular:
      return x.facts.identity == y.facts.identity;
    case FileFacts::Kind::kOther:
      // A device or a pipe has no identity to compare: the same name is the same one.
      return SameName(x.name, y.name);
    case FileFacts::Kind::kMissing:
      break;
  }
  // The name first, the cheap part: the folders are opened only for two names alike.
  const std::wstring xName = x.name.substr(x.folder.size());
  const std::wstring yName = y.name.substr(y.folder.size());
  return SameName(xName, yName) && SameFolder(x.folder, y.folder);
}
