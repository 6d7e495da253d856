// Appending to the alert journal, with the mend for a line cut short.
#include "components/com/alert_journal.h"

namespace sentrel::components {

LONG AlertJournal::Open(const std::string& path) {
  LONG error = file_.Open(path.c_str());
  if (error != ERROR_SUCCESS) return error;
  path_ = path;
  int last = file_.LastByte();
  if (last != -1 && last != '\n') lineCutShort_.store(true);
  return ERROR_SUCCESS;
}

LONG AlertJournal::Append(std::string_view line) {
  if (lineCutShort_.exchange(false)) {
    if (LONG error = file_.Append("\n"); error != ERROR_SUCCESS) {
      lineCutShort_.store(true);
      return error;
    }
  }
  size_t written = 0;
  LONG error = file_.Append(line, &written);
  if (error != ERROR_SUCCESS && written > 0) lineCutShort_.store(true);
  return error;
}

}  // namespace sentrel::components
