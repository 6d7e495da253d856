// Building the server's security descriptor from the thread's (or else the process's) token.
#include "service/server_security.h"

#include "platform/handles.h"

namespace sentrel::service {
namespace {

// The SID record of TOKEN_USER / TOKEN_PRIMARY_GROUP information, copied out.
bool CopyTokenSid(HANDLE token, TOKEN_INFORMATION_CLASS kind, std::vector<BYTE>* out) {
  DWORD needed = 0;
  // Called without a buffer, this fails by design and only reports the size needed; a size still
  // zero means the query itself failed.
  GetTokenInformation(token, kind, nullptr, 0, &needed);
  if (needed == 0) return false;
  std::vector<BYTE> information(needed);
  if (!GetTokenInformation(token, kind, information.data(), needed, &needed)) return false;
  PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(information.data())->User.Sid
                               : reinterpret_cast<TOKEN_PRIMARY_GROUP*>(information.data())->PrimaryGroup;
  // The SID lies inside the information buffer, which goes away on return, hence the copy.
  out->resize(GetLengthSid(sid));
  return !out->empty() && CopySid(static_cast<DWORD>(out->size()), out->data(), sid);
}

}  // namespace

ServerSecurityDescriptor::~ServerSecurityDescriptor() {
  // The vectors free themselves; this SID came from AllocateAndInitializeSid and needs FreeSid.
  if (authenticatedUsers_ != nullptr) FreeSid(authenticatedUsers_);
}

bool ServerSecurityDescriptor::Build() {
  if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION)) return false;

  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
  if (!AllocateAndInitializeSid(&ntAuthority, 1, SECURITY_AUTHENTICATED_USER_RID, 0, 0, 0, 0, 0, 0, 0,
                                &authenticatedUsers_)) {
    return false;
  }
  // The ACE structure already includes the first 4 bytes of the SID, so this is slightly generous:
  // 8 + 12 + 12 = 32 bytes, where 28 would do.
  const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(authenticatedUsers_);
  acl_.assign(aclSize, 0);
  auto* acl = reinterpret_cast<ACL*>(acl_.data());
  // The descriptor stores pointers, not copies, so acl_, owner_ and group_ must not change or be
  // resized once set.
  if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, COM_RIGHTS_EXECUTE, authenticatedUsers_) ||
      !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE)) {
    return false;
  }

  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &token)) {
    // Having no token is normal for a thread that is not impersonating. Any other error fails
    // rather than falling back to the process token.
    if (GetLastError() != static_cast<DWORD>(ERROR_NO_TOKEN)) return false;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  }
  const bool copied = CopyTokenSid(token, TokenUser, &owner_) && CopyTokenSid(token, TokenPrimaryGroup, &group_);
  CloseHandle(token);
  // CoInitializeSecurity requires an owner and a group in the descriptor it is given.
  return copied && SetSecurityDescriptorOwner(&descriptor_, owner_.data(), FALSE) &&
         SetSecurityDescriptorGroup(&descriptor_, group_.data(), FALSE);
}

}  // namespace sentrel::service
