// Notices to the host's sink or standard error, and the message texts of the Win32 error
// codes the registry calls give.
#include "platform/notices.h"

#include <atomic>
#include <cstdio>

namespace sentrel::platform {
namespace {

// Atomic because SetNoticeSink may store while another thread is inside Notice. Null means
// standard error.
std::atomic<NoticeSink> sink{nullptr};

// One row of kErrorTexts. SystemErrorText takes the first row whose code matches, so the rows need
// no order, but a second row for the same code would never be reached.
struct ErrorText {
  LONG code;
  const char* text;
};

// The system's own wording.
constexpr ErrorText kErrorTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_BADDB, "The configuration registry database is corrupt."},
    {ERROR_BADKEY, "The configuration registry key is invalid."},
    {ERROR_CANTOPEN, "The configuration registry key could not be opened."},
    {ERROR_CANTREAD, "The configuration registry key could not be read."},
    {ERROR_CANTWRITE, "The configuration registry key could not be written."},
    {ERROR_REGISTRY_CORRUPT,
     "The registry is corrupted. The structure of one of the files containing registry data is corrupted, or the "
     "system's memory image of the file is corrupted, or the file could not be recovered because the alternate copy "
     "or log was absent or corrupted."},
    {ERROR_REGISTRY_IO_FAILED,
     "An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or write out, "
     "or flush, one of the files that contain the system's image of the registry."},
    {ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion."},
};

}  // namespace

// Does not wait for a Notice already under way, which may still call the earlier sink after this
// returns; that function must stay callable.
void SetNoticeSink(NoticeSink to) { sink.store(to); }

void Notice(const std::string& text) {
  // Loaded once, so the null test and the call see the same pointer even if the sink is changed in
  // between.
  if (NoticeSink to = sink.load()) {
    // Runs on the notifying thread with no lock held, so several threads can be in the sink at
    // once. The pointer is good only during the call.
    to(text.c_str());
    return;
  }
  // The line end is added only here; a sink gets the text without one.
  std::fprintf(stderr, "%s\n", text.c_str());
}

std::string SystemErrorText(LONG code) {
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  // For example, 5 finds "Access is denied." above, while -5 has no row and gives "Error -5.".
  return "Error " + std::to_string(code) + ".";
}

}  // namespace sentrel::platform
