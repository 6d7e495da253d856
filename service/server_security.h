// The security descriptor the server gives COM: a DACL that admits authenticated users
// only, owned by the user and primary group of the caller's token.
#pragma once

#include "platform/security.h"

#include <vector>

namespace sentrel::service {

// Owns the descriptor and every part it points to.
class ServerSecurityDescriptor {
 public:
  ServerSecurityDescriptor() = default;
  ServerSecurityDescriptor(const ServerSecurityDescriptor&) = delete;
  ServerSecurityDescriptor& operator=(const ServerSecurityDescriptor&) = delete;
  ~ServerSecurityDescriptor();

  // False when a part could not be made; the descriptor is then not to be used.
  bool Build();
  PSECURITY_DESCRIPTOR get() { return &descriptor_; }

 private:
  SECURITY_DESCRIPTOR descriptor_{};
  PSID authenticatedUsers_ = nullptr;
  std::vector<BYTE> acl_;
  std::vector<BYTE> owner_;
  std::vector<BYTE> group_;
};

}  // namespace sentrel::service
