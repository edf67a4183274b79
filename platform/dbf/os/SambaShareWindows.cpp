#include "platform/dbf/os/SambaShare.h"

namespace kimset::dbf {

// Windows' own SMB server breaks a workstation's oplock or lease when a local
// program opens the file, and its locks are the file system's.
void requireNoHiddenSharing(const std::filesystem::path&) {}

}  // namespace kimset::dbf
