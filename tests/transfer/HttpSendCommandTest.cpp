// `kelcast send` end to end: the binary against the receiver emulator and a
// real nginx, its JSON lines and exit code.
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "kelcast/message/MessageRegistry.h"

#include "transfer/HttpTransferFixture.h"

using namespace kelcast;

namespace {

namespace fs = std::filesystem;

// Holds what one run of the binary leaves behind. exitCode stays -1 when the command could not be
// started or did not exit normally, so a test that expects 0 or 1 fails on such a run.
struct CommandRun {
  int exitCode = -1;
  std::vector<std::string> lines;
  std::string errors;  // its standard error
};

// `environment`: NAME=VALUE words put before the command.
CommandRun RunKelcast(const std::string& arguments, const std::string& errorFile = "/dev/null",
                      const std::string& environment = "") {
  CommandRun run;
  // popen hands the text to a shell, which splits the words, sets the NAME=VALUE pairs for this
  // one command and does the 2> redirection. A path with a space therefore has to come quoted from
  // the caller. Standard error goes to its own file so that `lines` holds standard output alone.
  FILE* pipe =
      popen((environment + " " + std::string(KELCAST_BINARY) + " " + arguments + " 2>" + errorFile)
                .c_str(),
            "r");
  if (pipe == nullptr) return run;
  char line[4096];
  // fgets takes at most 4095 characters at a time, so a longer line would arrive as two entries
  // and upset the line counts the tests assert.
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    run.lines.push_back(text);
  }
  // pclose waits for the command to end, so the error file is complete when it is read below. With
  // the default /dev/null, `errors` comes back empty.
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream errors(errorFile);
  run.errors.assign(std::istreambuf_iterator<char>(errors), {});
  return run;
}

// The emulator serves one control connection at a time: the command's, here.
class HttpSendCommandTest : public HttpTransferTest {
 protected:
  // The base class has connected session_ to the emulator; dropping it frees the one place for the
  // command. GTEST_SKIP returns only from the base SetUp, so the Disconnect also runs when nginx
  // is not installed and nothing was connected.
  void SetUp() override {
    HttpTransferTest::SetUp();
    session_.Disconnect();
  }
};

// Both uploads are answered with the same address, so nginx creates sent.txt for the first (201)
// and replaces it for the second (204). The two statuses and the final content show that the files
// went one after the other, in the order of the command line.
TEST_F(HttpSendCommandTest, SendsEachFileAndTakesTheOfferedOnes) {
  const std::string first = MakeFile("one.txt", "first file");
  const std::string second = MakeFile("two.txt", "second file");
  const std::string downloads = dir_ + "/in";
  ASSERT_EQ(mkdir(downloads.c_str(), 0755), 0);
  nginx_.AddFile("offered.txt", "from the receiver");
  // The receiver offers a file just before it answers the first upload request.
  const std::string upload = FileExchangePeer::Wrap("127.0.0.1:" + std::to_string(nginx_.Port()) +
                                                    "/upload/sent.txt");
  auto offered = std::make_shared<std::atomic<bool>>(false);
  const uint16_t port = nginx_.Port();
  emulator_.SetResponder(
      MessageGroup::kFileTransport, FileTransportCommand::kUploadRequest,
      [offered, port, upload](const ReceiverEmulator::Message& request) {
        std::vector<ReceiverEmulator::Message> answers;
        // exchange returns the old value, which is false just once: the first upload request
        // brings the offer, the second only its answer. The flag sits behind a shared_ptr so that
        // copies of the lambda share it.
        if (!offered->exchange(true)) {
          auto offer = std::make_shared<SDK_FileTransport::FileDownloadRequestMsg>();
          offer->group = MessageGroup::kFileTransport;
          offer->command = FileTransportCommand::kDownloadRequest;
          SDK_FileTransport::FileAttr attr;
          attr.name = "offered.txt";
          // The address ends at the folder and the name travels apart in attr.name; the file nginx
          // holds is /files/offered.txt.
          attr.url = "http://127.0.0.1:" + std::to_string(port) + "/files/";
          attr.action = 1;
          offer->files.push_back(attr);
          answers.push_back(offer);
        }
        auto answer = std::make_shared<SDK_FileTransport::FileUploadResponseMsg>();
        answer->group = MessageGroup::kFileTransport;
        answer->command = FileTransportCommand::kUploadResponse;
        answer->sequence = request->sequence;
        answer->result = 100;
        answer->token = FileExchangePeer::Wrap("tok");
        answer->url = upload;
        answers.push_back(answer);
        return answers;
      });
  const CommandRun run = RunKelcast("send " + first + " " + second + " --receiver 127.0.0.1:" +
                             std::to_string(emulator_.Port()) + " --downloads " + downloads +
                             " --json",
                             dir_ + "/errors.txt");
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  // Two uploads and one download make three lines. It is an ASSERT because the checks below index
  // into them.
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_NE(run.lines[0].find("\"direction\":\"upload\",\"file\":\"" + first +
                              "\",\"http_status\":201,\"result\":\"done\""),
            std::string::npos)
      << run.lines[0];
  EXPECT_NE(run.lines[1].find("\"http_status\":204,\"result\":\"done\""), std::string::npos)
      << run.lines[1];
  EXPECT_NE(run.lines[2].find("\"direction\":\"download\""), std::string::npos) << run.lines[2];
  EXPECT_EQ(Read(downloads + "/offered.txt"), "from the receiver");
  // The second upload overwrote the first, so only its text is left.
  EXPECT_EQ(Read(nginx_.UploadDir() + "/sent.txt"), "second file");
  EXPECT_EQ(peer_.WaitForDownloadAnswer(1000), 100);
}

// One offer holds a file nginx lacks and one it has. The upload and the second download succeed,
// yet the single 404 must be enough to turn the exit code into 1.
TEST_F(HttpSendCommandTest, ADownloadAnsweredWithAnErrorFailsTheCommand) {
  const std::string downloads = dir_ + "/in";
  ASSERT_EQ(mkdir(downloads.c_str(), 0755), 0);
  nginx_.AddFile("there.txt", "from the receiver");
  const uint16_t port = nginx_.Port();
  // Unlike the test above, no flag limits the offer: only one file is sent, so one upload request
  // is expected.
  emulator_.SetResponder(
      MessageGroup::kFileTransport, FileTransportCommand::kUploadRequest,
      [port](const ReceiverEmulator::Message& request) {
        auto offer = std::make_shared<SDK_FileTransport::FileDownloadRequestMsg>();
        offer->group = MessageGroup::kFileTransport;
        offer->command = FileTransportCommand::kDownloadRequest;
        // The absent file comes first, so the success of there.txt shows that a failed download
        // does not stop the rest of the offer.
        for (const char* name : {"absent.txt", "there.txt"}) {
          SDK_FileTransport::FileAttr attr;
          attr.name = name;
          attr.url = "http://127.0.0.1:" + std::to_string(port) + "/files/";
          attr.action = 1;
          offer->files.push_back(attr);
        }
        auto answer = std::make_shared<SDK_FileTransport::FileUploadResponseMsg>();
        answer->group = MessageGroup::kFileTransport;
        answer->command = FileTransportCommand::kUploadResponse;
        answer->sequence = request->sequence;
        answer->result = 100;
        answer->token = FileExchangePeer::Wrap("tok");
        answer->url = FileExchangePeer::Wrap("127.0.0.1:" + std::to_string(port) + "/upload/u.txt");
        return std::vector<ReceiverEmulator::Message>{offer, answer};
      });
  const CommandRun run = RunKelcast("send " + MakeFile("u.txt", "up") + " --receiver 127.0.0.1:" +
                                        std::to_string(emulator_.Port()) + " --downloads " +
                                        downloads + " --json",
                                    dir_ + "/errors.txt");
  EXPECT_EQ(run.exitCode, 1) << run.errors;
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_NE(run.lines[1].find("\"file\":\"" + downloads + "/absent.txt\",\"http_status\":404,"
                              "\"result\":\"failed\""),
            std::string::npos)
      << run.lines[1];
  EXPECT_NE(run.lines[2].find("\"http_status\":200,\"result\":\"done\""), std::string::npos)
      << run.lines[2];
  EXPECT_FALSE(Exists(downloads + "/absent.txt"));  // the error page is not left behind
  EXPECT_EQ(Read(downloads + "/there.txt"), "from the receiver");
}

// The library removes what the receiver confirmed; the user's file is not
// what it gets, so the file stays byte for byte, and the staged link or copy
// is gone when the command ends.
TEST_F(HttpSendCommandTest, TheUsersFileSurvivesAConfirmedUpload) {
  // That is 2097159 bytes: the odd 7 leave a partly filled last block, where a copy by blocks
  // would lose or pad something.
  std::string payload(2 * 1024 * 1024 + 7, '\0');
  // A fixed seed gives the same bytes on every run. The unsigned arithmetic wraps at 32 bits, and
  // the top byte is taken because the low bits of such a generator repeat after short periods.
  uint32_t state = 12345;
  for (char& c : payload) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  // The first 256 bytes hold each byte value once, zero and line ends included, so handling the
  // content as text would show in the comparison.
  for (int i = 0; i < 256; ++i) payload[i] = static_cast<char>(i);
  const std::string file = MakeFile("holiday photos.bin", payload);
  // The command gets a temporary folder of its own through TMPDIR, so whatever is found there at
  // the end was left by the command.
  const std::string staging = dir_ + "/tmp";
  ASSERT_EQ(mkdir(staging.c_str(), 0700), 0);
  peer_.AnswerUploads(
      100, FileExchangePeer::Wrap("tok"),
      FileExchangePeer::Wrap("127.0.0.1:" + std::to_string(nginx_.Port()) + "/upload/kept.bin"),
      "key-1");
  // The single quotes keep the space in "holiday photos.bin" from splitting the path into two
  // words.
  const CommandRun run = RunKelcast(
      "send '" + file + "' --receiver 127.0.0.1:" + std::to_string(emulator_.Port()) + " --json",
      dir_ + "/errors.txt", "TMPDIR=" + staging);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  ASSERT_EQ(run.lines.size(), 1u) << run.errors;
  EXPECT_NE(run.lines[0].find("\"file\":\"" + file + "\""), std::string::npos) << run.lines[0];
  EXPECT_NE(run.lines[0].find("\"result\":\"done\""), std::string::npos) << run.lines[0];
  // The receiver was told the user's file name, and got the bytes.
  auto request = peer_.WaitForUploadRequest(1000);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->files.front().name, "holiday photos.bin");
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two megabytes of binary data.
  EXPECT_TRUE(Read(nginx_.UploadDir() + "/kept.bin") == payload);
  ASSERT_TRUE(Exists(file));
  EXPECT_TRUE(Read(file) == payload);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // A hard link left anywhere on the file system would make this 2. The check of the staging
  // folder below also catches a leftover copy or symbolic link, but only there.
  EXPECT_EQ(st.st_nlink, 1u);  // no link left behind
  EXPECT_TRUE(fs::is_empty(staging));
}

// The receiver answers 101 instead of 100 and gives no address. The command has to report
// "refused", as distinct from the "failed" of a broken transfer, and still exit with 1.
TEST_F(HttpSendCommandTest, ARefusedUploadFailsTheCommand) {
  peer_.AnswerUploads(101, "", "", "");
  const std::string file = MakeFile("no.txt", "refused");
  const CommandRun run = RunKelcast("send " + file + " --receiver 127.0.0.1:" +
                             std::to_string(emulator_.Port()) + " --json");
  EXPECT_EQ(run.exitCode, 1);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_NE(run.lines[0].find("\"result\":\"refused\""), std::string::npos) << run.lines[0];
  EXPECT_TRUE(Exists(file));
}

TEST_F(HttpSendCommandTest, ABadCommandLineIsRefused) {
  EXPECT_NE(RunKelcast("send --receiver 127.0.0.1:1").exitCode, 0);  // no file
  // The file exists, so the receiver word is the only thing wrong with this line.
  EXPECT_NE(RunKelcast("send " + MakeFile("x", "x") + " --receiver nowhere").exitCode, 0);
}

}  // namespace
