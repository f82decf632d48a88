// Keeping the attributes on Windows: a replacement gets the old file's attributes, creation time
// and access list before it is sealed.
#include "platform/win32/Handles.h"

#include <aclapi.h>

#include <cstring>
#include <string>

namespace {

// The access list of file, and whether it is protected from inheritance; descriptor holds them and
// is the caller's to free with LocalFree. False when they cannot be read.
bool ReadAccessList(HANDLE file, PACL* list, bool* protectedList, PSECURITY_DESCRIPTOR* descriptor) {
  *descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, /*ppsidOwner=*/nullptr,
                      /*ppsidGroup=*/nullptr, list, /*ppSacl=*/nullptr, descriptor) != ERROR_SUCCESS) {
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorControl(*descriptor, &control, &revision)) {
    LocalFree(*descriptor);
    *descriptor = nullptr;
    return false;
  }
  *protectedList = (control & SE_DACL_PROTECTED) != 0;
  return true;
}

bool SameAccessList(const ACL* a, bool aProtected, const ACL* b, bool bProtected) {
  if (aProtected != bProtected || (a == nullptr) != (b == nullptr)) return false;
  return a == nullptr || (a->AclSize == b->AclSize && std::memcmp(a, b, a->AclSize) == 0);
}

// Gives the file named to the access list of the file named from: explicit entries as they are,
// inherited ones from to's own folder. True when to has that list: given, or already its own, as a
// file made in the same folder often has. False when it could not be read or given. The file named
// to may be open with no sharing: a handle that asks only for READ_CONTROL and WRITE_DAC is not held
// to a share mode.
bool CopyAccessList(const std::wstring& from, const std::wstring& to) {
  if (InjectedFailure("access-list")) return false;
  ScopedHandle source(CreateFileW(from.c_str(), READ_CONTROL, kShareAll,
                                  /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr));
  ScopedHandle target(CreateFileW(to.c_str(), READ_CONTROL | WRITE_DAC, kShareAll,
                                  /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr));
  if (!source.valid() || !target.valid()) return false;
  PACL list = nullptr;
  bool protectedList = false;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ReadAccessList(source.get(), &list, &protectedList, &descriptor)) return false;
  PACL had = nullptr;
  bool hadProtected = false;
  PSECURITY_DESCRIPTOR hadDescriptor = nullptr;
  bool copied = ReadAccessList(target.get(), &had, &hadProtected, &hadDescriptor) &&
                SameAccessList(list, protectedList, had, hadProtected);
  LocalFree(hadDescriptor);
  if (!copied) {
    // Set only where it differs: a list set is merged anew with what the folder passes on, and Wine
    // turns it into mode bits of its own. SetSecurityInfo reads the list it merges into, so the handle
    // asks for READ_CONTROL too; with WRITE_DAC alone it is refused.
    const SECURITY_INFORMATION which =
        DACL_SECURITY_INFORMATION |
        (protectedList ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    copied = SetSecurityInfo(target.get(), SE_FILE_OBJECT, which, /*psidOwner=*/nullptr,
                             /*psidGroup=*/nullptr, list, /*pSacl=*/nullptr) == ERROR_SUCCESS;
  }
  LocalFree(descriptor);
  return copied;
}

}  // namespace

LostAttributes NewFile::KeepAttributesOf(const DestinationFile& destination) {
  Native& n = *native_;
  const DestinationFile::Native& d = destination.Handles();
  LostAttributes lost;
  // A new destination gets what a plain create gives: the folder's inherited access list and the
  // archive attribute.
  if (!n.file.valid() || d.facts.kind != FileFacts::Kind::kRegular || !d.file.valid()) return lost;
  BY_HANDLE_FILE_INFORMATION info;
  if (InjectedFailure("attributes") || !GetFileInformationByHandle(d.file.get(), &info)) {
    lost.attributes = true;
  } else {
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO basic{};  // times left at zero stay as they are
    basic.CreationTime.LowPart = info.ftCreationTime.dwLowDateTime;
    basic.CreationTime.HighPart = static_cast<LONG>(info.ftCreationTime.dwHighDateTime);
    basic.FileAttributes = info.dwFileAttributes & kKept;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    lost.attributes = !SetFileInformationByHandle(n.file.get(), FileBasicInfo, &basic, sizeof basic);
  }
  // The access list, by name: the new file's handle was not opened to change it. Given now, while the
  // new file is still nobody's, and the rename in PutInPlace takes it along. (Wine turns a copied list
  // into different mode bits.)
  lost.accessList = !CopyAccessList(d.name, n.name);
  return lost;
}
