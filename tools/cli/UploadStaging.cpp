#include "tools/cli/UploadStaging.h"

#include <filesystem>
#include <system_error>

#include "tools/cli/StagingSystem.h"
#include "transfer/FileTransferRules.h"

namespace kelcast {

namespace fs = std::filesystem;

UploadStaging::UploadStaging(std::string root) : root_(std::move(root)) {}

UploadStaging::~UploadStaging() {
  if (folder_.empty()) return;
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

bool UploadStaging::Stage(const std::string& file, std::string* staged, std::string* error) {
  std::error_code ec;
  if (folder_.empty()) {
    const fs::path root = root_.empty() ? fs::temp_directory_path(ec) : fs::path(root_);
    if (ec) {
      *error = "no temporary folder: " + ec.message();
      return false;
    }
    // Only this user reads the staged files.
    if (!StagingSystem::MakePrivateFolder(root.string(), "kelcast-send-", &folder_, error))
      return false;
  }
  // A folder per file: two files of one name from different folders may both
  // be on their way.
  const fs::path own = fs::path(folder_) / std::to_string(next_++);
  if (!fs::create_directory(own, ec)) {
    *error = "cannot make " + own.string() + ": " + (ec ? ec.message() : "it exists");
    return false;
  }
  const fs::path target = own / FileTransferRules::FileNameOf(file);
  // A symbolic link is followed: its target is what the user named.
  if (!StagingSystem::HardLink(file, target.string())) {
    // Across file systems, or where links are not allowed: a copy.
    if (!fs::copy_file(file, target, ec)) {
      *error = "cannot copy " + file + " to " + target.string() + ": " + ec.message();
      std::error_code ignored;
      fs::remove_all(own, ignored);
      return false;
    }
  }
  *staged = target.string();
  return true;
}

void UploadStaging::Unstage(const std::string& staged) {
  const fs::path own = fs::path(staged).parent_path();
  // Only a folder this object made, never a path it did not hand out.
  if (folder_.empty() || own.parent_path() != fs::path(folder_)) return;
  std::error_code ignored;
  fs::remove_all(own, ignored);
}

}  // namespace kelcast
