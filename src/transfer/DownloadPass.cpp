/*
 * Takes the offered files one at a time through naming, fetching, the step their action asks for,
 * and a report. A failed or refused file does not end the pass; the loop goes on to the next. The
 * last file's report carries passEnd, and an empty offer gets a report of its own for that. When
 * the context stops, Run can return without reporting the current file or the end of the pass.
 */
#include "transfer/DownloadPass.h"

#include <chrono>
#include <cstring>

#include "frame/KelLog.h"
#include "frame/KelUtf8.h"
#include "kelcast/IKelMediaStreamPlayClient.h"
#include "platform/KelPlatform.h"
#include "platform/file/KelFolder.h"
#include "transfer/FileTransferRules.h"
#include "transfer/TransferContext.h"
#include "transfer/TransferLimits.h"
#include "transfer/TransferReport.h"
#include "transfer/Unzipper.h"

namespace kelcast {

using SDK_FileTransport::FileAttr;

void DownloadPass::Run(const std::list<FileAttr>& files, const std::string& directory) {
  context_.ClearAbort();
  size_t left = files.size();
  if (files.empty()) {
    TransferReport report;
    report.direction = TransferReport::Direction::kDownload;
    report.outcome = TransferReport::Outcome::kDone;
    report.passEnd = true;
    context_.Report(report);
  }
  // Files are created relative to the folder as it is now.
  const KelFolder folder(directory);
  // Only logged: the loop still runs, so the files get their own outcomes.
  if (!folder.ok()) {
    KEL_LOG(3) << "the download folder " << directory
               << " cannot be opened: " << std::strerror(folder.openError());
  }
  for (const FileAttr& attr : files) {
    // Only a stop ends the loop here. After an abort it goes on, and the flag, unless cleared
    // meanwhile, still holds for the files that follow.
    if (context_.Stopping()) return;
    TransferReport report;
    report.direction = TransferReport::Direction::kDownload;
    // Counted down before any continue, so skipped files count too: with three files, left goes 2,
    // 1, 0 and the third carries passEnd.
    report.passEnd = --left == 0;
    std::string localName;
    // A path is cut to its last part, so "docs/a.txt" gives "a.txt"; ".." or an empty name is
    // refused.
    if (!FileTransferRules::LocalNameFor(attr.name, &localName)) {
      KEL_LOG(3) << "download refused, the offered name is not a file name: \"" << attr.name << "\"";
      if (IKelMediaStreamPlayClient* client = context_.Host()) client->OnDownloadStatus(2);
      report.outcome = TransferReport::Outcome::kRefused;
      report.file = attr.name;
      context_.Report(report);
      continue;
    }
    if (localName != attr.name) {
      KEL_LOG(2) << "offered name \"" << attr.name << "\" stored as \"" << localName << "\"";
    }
    // Built from the offered name, not the local one: url "f/old" and name "a b.txt" give
    // "f/a+b.txt" followed by the query.
    const std::string url =
        FileTransferRules::DownloadUrl(attr.url, attr.name, context_.Identifier(), attr.md5);
    // An offered size is what the user accepted; without one the ceiling holds.
    const long long limit = attr.size > 0 ? attr.size : TransferLimits::DownloadMaxBytes();

    CurlFileDownload::Target target;
    target.folder = &folder;
    target.name = localName;
    target.limit = limit;
    report.file = directory + "/" + localName;
    const auto started = std::chrono::steady_clock::now();
    const bool got = fetch_.Fetch(url, &target);
    report.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    report.httpStatus = target.httpStatus;
    // The name in use may differ from the one asked for; the report and the steps below need the
    // real one.
    if (!target.used.empty()) report.file = directory + "/" + target.used;
    const std::string localPath = report.file;
    if (!got) {
      KEL_LOG(1) << "downlad failed.";
      // A file that passed its limit counts as failed, even when an abort is set as well.
      const bool aborted = context_.Aborted() && !target.overflow;
      if (IKelMediaStreamPlayClient* client = context_.Host()) client->OnDownloadStatus(aborted ? 4 : 2);
      report.outcome = aborted ? TransferReport::Outcome::kAborted : TransferReport::Outcome::kFailed;
      context_.Report(report);
      continue;
    }
    // Measured now, because an extraction removes the archive afterwards.
    FileTransferRules::RegularFileSize(localPath, &report.bytes);
    KEL_LOG(1) << "action status:" << attr.action;
    bool refused = false;
    if (attr.action == 2) {
      // Returning here leaves the archive in the folder, neither extracted nor reported.
      if (!context_.Pause(unzipDelayMs_.load())) return;
      const UnzipResult unzipped = UnZipToDir(localPath, directory + "/");
      refused = unzipped == UnzipResult::kRefused;
      if (unzipped == UnzipResult::kDone) {
        KEL_LOG(1) << "unzip success";
      } else {
        KEL_LOG(1) << "unzip failed.";
      }
      // The archive is removed whatever the extraction gave, a refusal included.
      if (folder.Remove(target.used)) {
        KEL_LOG(1) << "remove file success file:" << localPath;
      } else {
        KEL_LOG(3) << "remove file failed file:" << localPath;
      }
    } else if (attr.action == 3) {
      OpenWithShell(localPath, attr.mimeType);
    }
    IKelMediaStreamPlayClient* client = context_.Host();
    if (refused) {
      // An archive refused as a bomb counts as a failed download.
      if (client != nullptr) client->OnDownloadStatus(2);
      report.outcome = TransferReport::Outcome::kFailed;
    } else {
      if (client != nullptr) client->OnDownloadFileDone();
      report.outcome = TransferReport::Outcome::kDone;
    }
    context_.Report(report);
  }
}

// LooksRunnable also reads the file's permissions and first bytes, so the download must be
// complete on disk before this is called.
void DownloadPass::OpenWithShell(const std::string& path, const std::string& mimeType) {
  // Opening a program or a script would run what the device sent.
  if (FileTransferRules::LooksRunnable(path, mimeType)) {
    KEL_LOG(2) << "not opened, the file is a program or a script (kept): " << path;
    return;
  }
  // Paths are UTF-8 throughout; the shell takes them wide.
  KelPlatform::Processes().ShellLaunch(L"", KelUtf8::ToWide(path), L"");
}

// An archive that cannot be opened gives kFailed, which Run still counts as a finished download;
// only kRefused turns it into a failed one.
DownloadPass::UnzipResult DownloadPass::UnZipToDir(const std::string& zipPath,
                                                  const std::string& destination) {
  KEL_LOG(1) << zipPath << " unzip to " << destination;
  zipper::Unzipper unzipper(zipPath, "");
  if (!unzipper.ok()) {
    KEL_LOG(1) << "unzip exception " << unzipper.error();
    return UnzipResult::kFailed;
  }
  zipper::Unzipper::Limits limits;
  limits.maxBytes = TransferLimits::UnzipMaxBytes();
  limits.maxEntries = TransferLimits::UnzipMaxEntries();
  // The limits must be set before extract, which is to work under them.
  unzipper.setLimits(limits);
  unzipper.extract(destination, false);
  const bool refused = unzipper.refused();
  unzipper.close();
  if (refused) {
    KEL_LOG(3) << zipPath << " not extracted: " << unzipper.error();
    return UnzipResult::kRefused;
  }
  KEL_LOG(1) << "unzip end ";
  return UnzipResult::kDone;
}

}  // namespace kelcast
