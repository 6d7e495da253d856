// sentrel-test-viewer.exe: the stand-in for the Java VM that the viewer launcher starts
// (a Linux program started from Wine gives no process handle). It writes the command line
// it was given and the directory it was started in to viewer-started.txt in that
// directory, one per line, and ends.
#include <windows.h>

#include <cstdio>

int main() {
  char directory[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, directory);
  std::FILE* out = std::fopen("viewer-started.txt", "wb");
  if (out == nullptr) return 1;
  std::fprintf(out, "%s\n%s\n", GetCommandLineA(), directory);
  std::fclose(out);
  return 0;
}
