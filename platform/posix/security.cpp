// SIDs, ACLs and absolute security descriptors with the system's layouts, and the process
// token of the calling user.
#include "platform/security.h"

#include "platform/handles.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Builds and reads SIDs, ACLs and security descriptors directly in memory, and reports the
// process's effective user and group as token information. SIDs are measured by GetLengthSid,
// whose result sizes the copies, the comparisons and the ACEs added to an ACL. An ACL must go
// through InitializeAcl before ACEs are added, and a descriptor through
// InitializeSecurityDescriptor before its setters accept it. ACEs hold copies of their SIDs,
// whereas a descriptor stores just the pointers it is given, so the caller keeps those objects
// alive.
constexpr DWORD kSidHeaderSize = 8;

// The header is one byte of revision, one of count and six of authority; each sub-authority adds
// four. Two sub-authorities give 8 + 8 = 16 bytes.
DWORD SidSize(BYTE subAuthorities) { return kSidHeaderSize + 4u * subAuthorities; }

SID* AsSid(PSID sid) { return static_cast<SID*>(sid); }

// The user and group a token stands for, as the Unix-user SIDs S-1-22-1-uid / S-1-22-2-gid.
class ProcessToken : public sentrel::platform::KernelObject {
 public:
  // The ids are fixed when the token is opened, so a later change of the process's effective ids
  // does not alter an open token.
  ProcessToken(uid_t user, gid_t group) : user_(user), group_(group) {}
  uid_t user() const { return user_; }
  gid_t group() const { return group_; }

 private:
  uid_t user_;
  gid_t group_;
};

// The caller must provide SidSize(2) = 16 writable bytes. The first sub-authority tells users (1)
// from groups (2), and the second is the Unix id.
void FillUnixSid(SID* sid, DWORD kind, DWORD id) {
  sid->Revision = SID_REVISION;
  sid->SubAuthorityCount = 2;
  sid->IdentifierAuthority = SID_IDENTIFIER_AUTHORITY{{0, 0, 0, 0, 0, 22}};
  std::memcpy(reinterpret_cast<BYTE*>(sid) + kSidHeaderSize, &kind, 4);
  std::memcpy(reinterpret_cast<BYTE*>(sid) + kSidHeaderSize + 4, &id, 4);
}

SECURITY_DESCRIPTOR* AsDescriptor(PSECURITY_DESCRIPTOR d) { return static_cast<SECURITY_DESCRIPTOR*>(d); }

}  // namespace

// The SID comes from calloc and belongs to the caller, who releases it with FreeSid. Only the
// first count sub-authorities are stored; the remaining arguments are ignored.
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD s0, DWORD s1,
                              DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7, PSID* sid) {
  if (authority == nullptr || sid == nullptr || count == 0 || count > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* bytes = static_cast<BYTE*>(std::calloc(1, SidSize(count)));
  if (bytes == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  bytes[0] = SID_REVISION;
  bytes[1] = count;
  std::memcpy(bytes + 2, authority->Value, 6);
  const DWORD parts[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  std::memcpy(bytes + kSidHeaderSize, parts, 4u * count);
  *sid = bytes;
  return TRUE;
}

void* FreeSid(PSID sid) {
  std::free(sid);
  return nullptr;
}

BOOL IsValidSid(PSID sid) {
  return sid != nullptr && AsSid(sid)->Revision == SID_REVISION &&
         AsSid(sid)->SubAuthorityCount <= SID_MAX_SUB_AUTHORITIES;
}

// Zero stands for an invalid SID, which CopySid, EqualSid and AddAccessAllowedAce use as their
// validity test.
DWORD GetLengthSid(PSID sid) { return IsValidSid(sid) ? SidSize(AsSid(sid)->SubAuthorityCount) : 0; }

BOOL CopySid(DWORD destinationLength, PSID destination, PSID source) {
  const DWORD length = GetLengthSid(source);
  if (length == 0 || destination == nullptr || destinationLength < length) {
    SetLastError(length == 0 ? ERROR_INVALID_PARAMETER : ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(destination, source, length);
  return TRUE;
}

// Equal lengths are required before memcmp, so it never reads past the shorter SID. Two invalid
// SIDs do not count as equal.
BOOL EqualSid(PSID a, PSID b) {
  const DWORD length = GetLengthSid(a);
  return length != 0 && length == GetLengthSid(b) && std::memcmp(a, b, length) == 0;
}

// Clears all aclLength bytes, so the buffer must really be that long. The upper limit exists
// because AclSize is a 16-bit field.
BOOL InitializeAcl(PACL acl, DWORD aclLength, DWORD aclRevision) {
  if (acl == nullptr || aclLength < sizeof(ACL) || aclLength > 0xFFFF || aclRevision != ACL_REVISION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memset(acl, 0, aclLength);
  acl->AclRevision = static_cast<BYTE>(aclRevision);
  acl->AclSize = static_cast<WORD>(aclLength);
  return TRUE;
}

// The ACEs follow the header back to back; the first free byte is after the last one.
static DWORD UsedAclBytes(PACL acl) {
  DWORD used = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    ACE_HEADER header;
    std::memcpy(&header, reinterpret_cast<BYTE*>(acl) + used, sizeof header);
    used += header.AceSize;
  }
  return used;
}

// Appends one ACE after those present, with its own copy of the SID. A 16-byte SID makes an ACE of
// 8 + 16 = 24 bytes, so a 32-byte ACL with its 8-byte header holds exactly one and a second call
// fails with ERROR_INSUFFICIENT_BUFFER.
BOOL AddAccessAllowedAce(PACL acl, DWORD aceRevision, ACCESS_MASK accessMask, PSID sid) {
  const DWORD sidLength = GetLengthSid(sid);
  if (acl == nullptr || sidLength == 0 || aceRevision != ACL_REVISION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD used = UsedAclBytes(acl);
  const DWORD aceSize = static_cast<DWORD>(offsetof(ACCESS_ALLOWED_ACE, SidStart)) + sidLength;
  if (used + aceSize > acl->AclSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  BYTE* at = reinterpret_cast<BYTE*>(acl) + used;
  const ACE_HEADER header{ACCESS_ALLOWED_ACE_TYPE, 0, static_cast<WORD>(aceSize)};
  std::memcpy(at, &header, sizeof header);
  std::memcpy(at + offsetof(ACCESS_ALLOWED_ACE, Mask), &accessMask, sizeof accessMask);
  std::memcpy(at + offsetof(ACCESS_ALLOWED_ACE, SidStart), sid, sidLength);
  // Counted only once the ACE is fully written, because UsedAclBytes walks as many entries as
  // AceCount says.
  ++acl->AceCount;
  return TRUE;
}

// ACEs vary in size, so the walk adds up the sizes of those before index. The result points into
// the ACL itself and lasts only as long as the ACL does.
BOOL GetAce(PACL acl, DWORD index, void** ace) {
  if (acl == nullptr || ace == nullptr || index >= acl->AceCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD offset = sizeof(ACL);
  for (DWORD i = 0; i < index; ++i) {
    ACE_HEADER header;
    std::memcpy(&header, reinterpret_cast<BYTE*>(acl) + offset, sizeof header);
    offset += header.AceSize;
  }
  *ace = reinterpret_cast<BYTE*>(acl) + offset;
  return TRUE;
}

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
  if (descriptor == nullptr || revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *AsDescriptor(descriptor) = SECURITY_DESCRIPTOR{static_cast<BYTE>(revision), 0, 0, nullptr, nullptr, nullptr, nullptr};
  return TRUE;
}

// A present DACL with a null pointer keeps SE_DACL_PRESENT set, which differs from having no DACL:
// Windows reads the former as access for everyone. When present is false, both dacl and defaulted
// are ignored.
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl, BOOL defaulted) {
  if (!IsValidSecurityDescriptor(descriptor)) return FALSE;
  SECURITY_DESCRIPTOR* d = AsDescriptor(descriptor);
  d->Control = static_cast<WORD>(d->Control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
  if (present) d->Control |= SE_DACL_PRESENT;
  if (present && defaulted) d->Control |= SE_DACL_DEFAULTED;
  d->Dacl = present ? dacl : nullptr;
  return TRUE;
}

// Stores the pointer without copying the SID; a null owner is accepted and leaves the descriptor
// without one.
BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID owner, BOOL defaulted) {
  if (!IsValidSecurityDescriptor(descriptor)) return FALSE;
  SECURITY_DESCRIPTOR* d = AsDescriptor(descriptor);
  d->Owner = owner;
  d->Control = static_cast<WORD>(defaulted ? (d->Control | SE_OWNER_DEFAULTED) : (d->Control & ~SE_OWNER_DEFAULTED));
  return TRUE;
}

BOOL SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID group, BOOL defaulted) {
  if (!IsValidSecurityDescriptor(descriptor)) return FALSE;
  SECURITY_DESCRIPTOR* d = AsDescriptor(descriptor);
  d->Group = group;
  d->Control = static_cast<WORD>(defaulted ? (d->Control | SE_GROUP_DEFAULTED) : (d->Control & ~SE_GROUP_DEFAULTED));
  return TRUE;
}

// Sets the last error itself, so the setters can simply return FALSE. It checks the revision, not
// the SIDs or the ACL.
BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor) {
  if (descriptor == nullptr || AsDescriptor(descriptor)->Revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

// Pseudo handles: fixed values that own nothing. OpenProcessToken compares against this one and
// accepts no other process handle.
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)); }
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2)); }

// No thread has a token of its own here. ERROR_NO_TOKEN is the answer on which Win32 callers
// usually turn to OpenProcessToken.
BOOL OpenThreadToken(HANDLE, DWORD, BOOL, HANDLE* token) {
  if (token != nullptr) *token = nullptr;
  SetLastError(ERROR_NO_TOKEN);
  return FALSE;
}

BOOL OpenProcessToken(HANDLE process, DWORD, HANDLE* token) {
  if (token == nullptr || process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *token = sentrel::platform::MakeHandle(std::make_shared<ProcessToken>(geteuid(), getegid()));
  return *token != nullptr ? TRUE : FALSE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, void* information,
                         DWORD informationLength, DWORD* returnLength) {
  // A handle to some other kind of object fails the cast and is reported like an invalid one.
  auto object = std::dynamic_pointer_cast<ProcessToken>(sentrel::platform::HandleObject(token));
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Owner and user share one record: both TOKEN_USER and TOKEN_OWNER begin with the SID pointer,
  // so a caller asking for TokenOwner reads it correctly.
  const bool user = informationClass == TokenUser || informationClass == TokenOwner;
  if (!user && informationClass != TokenPrimaryGroup) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD recordSize = user ? sizeof(TOKEN_USER) : sizeof(TOKEN_PRIMARY_GROUP);
  const DWORD needed = recordSize + SidSize(2);
  // Written before the size check, so a first call with a null buffer learns how much to allocate
  // for the second.
  if (returnLength != nullptr) *returnLength = needed;
  if (information == nullptr || informationLength < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // The SID lies right behind the record and the record points to it, so the pointer is good only
  // while the caller's buffer stays in place.
  auto* sid = reinterpret_cast<SID*>(static_cast<BYTE*>(information) + recordSize);
  if (user) {
    FillUnixSid(sid, 1, object->user());
    *static_cast<TOKEN_USER*>(information) = TOKEN_USER{{sid, 0}};
  } else {
    FillUnixSid(sid, 2, object->group());
    *static_cast<TOKEN_PRIMARY_GROUP*>(information) = TOKEN_PRIMARY_GROUP{sid};
  }
  return TRUE;
}
