// The library's count of live objects and server locks, which DllCanUnloadNow reports.
#pragma once

namespace sentrel::components {

void LockLibrary();
void UnlockLibrary();
bool LibraryInUse();

// Held by every component object for its whole life.
class LibraryReference {
 public:
  LibraryReference() { LockLibrary(); }
  LibraryReference(const LibraryReference&) = delete;
  LibraryReference& operator=(const LibraryReference&) = delete;
  ~LibraryReference() { UnlockLibrary(); }
};

}  // namespace sentrel::components
