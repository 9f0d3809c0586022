// The end of one file's transfer, for callers that want every outcome (the
// host callbacks leave some out: an upload answered 201 calls nothing).
#pragma once

#include <string>

namespace kelcast {

struct TransferReport {
  enum class Direction { kUpload, kDownload };
  enum class Outcome {
    kDone,     // uploaded and confirmed by the server, or downloaded and handled
    kRefused,  // the device refused the upload, or an offered name was unusable
    kFailed,   // the transfer or the server failed
    kAborted,  // stopped by EndTransferFileRequest/EndTransferProcess
  };

  Direction direction = Direction::kUpload;
  Outcome outcome = Outcome::kFailed;
  std::string file;    // the local path (the offered name when refused)
  long httpStatus = 0;  // 0 when no answer came
  long long bytes = 0;  // the file's size
  double seconds = 0;  // time on the wire
  bool passEnd = false;  // download: the last report of a StartDownloadFile pass
};

const char* ToString(TransferReport::Outcome outcome);

}  // namespace kelcast
