// Documents the receiver offers while `kelcast cast` or `kelcast view` runs
// (each a process of its own): accepted into --documents DIR, each reported
// with its size and checksum result (one JSON object per document with
// --json), refused without a folder; and `kelcast view` telling a refusal at
// once, in words, with the library's own lines only when verbose. The
// receiver is mostly the emulator in this process, which offers the
// documents (a wrong checksum among them) and sees the PC's answers; one
// test takes the document a `kelcast receiver` process offers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelcast/message/SdkDocFile.h"
#include "tests/cli/CliTestSupport.h"
#include "tools/receiver/CastingPeer.h"
#include "tools/receiver/DocumentOfferer.h"
#include "tools/receiver/ReceiverEmulator.h"
#include "tools/receiver/ReverseScreenSource.h"

using namespace kelcast;

namespace {

using cli_test::Child;

const std::vector<std::string> kOffscreen = {"SDL_VIDEODRIVER=offscreen"};
constexpr int kAccept = 1;
constexpr int kVerified = 2;
constexpr int kFailed = 3;
constexpr int kRefused = 0;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class KelcastDocumentsTest : public cli_test::TempDirTest {
 protected:
  void SetUp() override {
    casting_.SetDisplay(1280, 720, 40);
    ASSERT_TRUE(casting_.Attach());
    ASSERT_TRUE(screen_.Attach(emulator_));
    ASSERT_TRUE(emulator_.Listen(0));
  }
  void TearDown() override {
    offerer_.Shutdown();
    screen_.Shutdown();
    emulator_.Shutdown();
    casting_.Shutdown();
    cli_test::TempDirTest::TearDown();
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(emulator_.Port()); }
  // Offers `document` and expects the PC's answers, in order.
  void OfferAndExpect(const DocumentOfferer::Document& document, const std::vector<int>& states) {
    ASSERT_GT(offerer_.Offer(document), 0);
    for (const int state : states) {
      auto answer = offerer_.WaitForAnswer(20000);
      ASSERT_TRUE(answer) << "no answer " << state << " for " << document.name;
      EXPECT_EQ(answer->state, state) << document.name;
    }
  }

  ReceiverEmulator emulator_;
  CastingPeer casting_{emulator_};
  ReverseScreenSource screen_;
  DocumentOfferer offerer_{emulator_};
};

TEST_F(KelcastDocumentsTest, CastSavesEachDocumentIntoItsFolderAndReportsItAsJson) {
  Child cast({KELCAST_BINARY, "cast", "--receiver", Address(), "--platform", "sim", "--documents",
              dir_, "--json"});
  ASSERT_TRUE(cast.Started());
  ASSERT_TRUE(emulator_.WaitFor(6, 2, 30000)) << "the cast did not start";

  std::string big(300 * 1000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 1000);
  DocumentOfferer::Document report;
  report.content = big;
  report.name = "report.pdf";
  OfferAndExpect(report, {kAccept, kVerified});
  DocumentOfferer::Document wrong;
  wrong.content = "the bytes that came";
  wrong.name = "notes.txt";
  wrong.md5 = DocumentOfferer::Md5Hex("the bytes that were meant");
  wrong.source = 102;  // the second channel
  OfferAndExpect(wrong, {kAccept, kFailed});
  DocumentOfferer::Document again = report;  // the same name: never over the first
  again.content = "second";
  again.name = "../report.pdf";
  OfferAndExpect(again, {kAccept, kVerified});

  cast.Signal(SIGINT);
  ASSERT_EQ(cast.Wait(60000), 0) << cast.Output();
  const nlohmann::json summary = nlohmann::json::parse(cast.Output());
  EXPECT_GT(summary["frames_pushed"].get<int>(), 0);
  const nlohmann::json& documents = summary["documents"];
  ASSERT_EQ(documents.size(), 3u) << documents.dump();
  const nlohmann::json expected = nlohmann::json::array(
      {{{"document", "report.pdf"}, {"bytes", big.size()}, {"md5", "verified"},
        {"result", "saved"}, {"path", dir_ + "/report.pdf"}},
       {{"document", "notes.txt"}, {"bytes", wrong.content.size()}, {"md5", "mismatch"},
        {"result", "checksum mismatch"}, {"path", nullptr}},
       {{"document", "../report.pdf"}, {"bytes", 6}, {"md5", "verified"}, {"result", "saved"},
        {"path", dir_ + "/report (1).pdf"}}});
  EXPECT_EQ(documents, expected) << documents.dump();
  EXPECT_EQ(ReadFile(dir_ + "/report.pdf"), big);
  EXPECT_EQ(ReadFile(dir_ + "/report (1).pdf"), "second");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/notes.txt"));  // a mismatch is not kept
}

TEST_F(KelcastDocumentsTest, ViewWithoutAFolderRefusesAndSaysSoInWords) {
  Child view({KELCAST_BINARY, "view", "--receiver", Address(), "--seconds", "60"}, kOffscreen,
             /*captureErrors=*/true);
  ASSERT_TRUE(view.Started());
  ASSERT_TRUE(emulator_.WaitFor(4, 2, 30000)) << "the view did not start";
  DocumentOfferer::Document offer;
  offer.content = "12345";
  offer.name = "photo.jpg";
  OfferAndExpect(offer, {kRefused});
  ASSERT_TRUE(view.ReadUntil("document \"photo.jpg\" (5 bytes): refused", 20000)) << view.Output();

  ASSERT_TRUE(screen_.WaitForPictures(30, 20000));  // the view has pictures to show by now
  view.Signal(SIGINT);
  ASSERT_EQ(view.Wait(30000), 0) << view.Output();
  EXPECT_NE(view.Output().find("documents: 1 offered, 0 saved"), std::string::npos);
  // A normal run's library lines stay out of sight, and no callback names.
  EXPECT_EQ(view.Errors(), "");
}

// The same against a `kelcast receiver` process, which offers its
// --offer-document to every PC after the PC's first message.
TEST_F(KelcastDocumentsTest, ViewSavesWhatAReceiverProcessOffers) {
  const std::string offered = dir_ + "/minutes.txt";
  const std::string content(70000, 'm');
  {
    std::ofstream out(offered, std::ios::binary);
    out << content;
  }
  const std::string inbox = dir_ + "/inbox";
  ASSERT_TRUE(std::filesystem::create_directory(inbox));
  Child receiver({KELCAST_BINARY, "receiver", "--seconds", "60", "--offer-document", offered});
  ASSERT_TRUE(receiver.ReadUntil("listening on 127.0.0.1:", 10000)) << receiver.Output();
  const std::string address =
      "127.0.0.1:" + std::to_string(cli_test::NumberAfter(receiver.Output(), "listening on 127.0.0.1:"));

  Child view({KELCAST_BINARY, "view", "--receiver", address, "--documents", inbox}, kOffscreen);
  const std::string line = "document \"minutes.txt\" (70000 bytes): MD5 verified, saved as " +
                           inbox + "/minutes.txt";
  ASSERT_TRUE(view.ReadUntil(line, 30000)) << view.Output();
  view.Signal(SIGINT);
  ASSERT_EQ(view.Wait(30000), 0) << view.Output();
  EXPECT_NE(view.Output().find("documents: 1 offered, 1 saved"), std::string::npos) << view.Output();
  EXPECT_EQ(ReadFile(inbox + "/minutes.txt"), content);
  receiver.Signal(SIGINT);
  EXPECT_EQ(receiver.Wait(30000), 0);
}

// A start answer the service leaves alone (anything but -100, -101, -102)
// ends the view at once rather than after the 16 s request time-out; every
// refusal is told in words, and -v adds the library's own lines.
TEST_F(KelcastDocumentsTest, ViewTellsEveryRefusalAtOnce) {
  struct Case {
    int result;
    std::string reason;
    bool verbose;
    std::string says;
  };
  const std::vector<Case> cases = {
      {-7, "busy", false, "the receiver refused to show its screen (-7): busy"},
      {-101, "", false, "the receiver refused to show its screen (-101)"},
      {-100, "", false, "the receiver could not start its screen (-100)"},
      {-7, "", true, "Failed to start reverse screen."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    screen_.SetAnswer(c.result, c.reason);
    std::vector<std::string> args = {KELCAST_BINARY, "view", "--receiver", Address()};
    if (c.verbose) args.push_back("-v");
    const auto start = std::chrono::steady_clock::now();
    Child view(args, kOffscreen, /*captureErrors=*/true);
    ASSERT_TRUE(view.Started());
    EXPECT_EQ(view.Wait(30000), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(14))
        << "waited for the time-out";
    EXPECT_NE(view.Errors().find(c.says), std::string::npos) << view.Errors();
    EXPECT_EQ(view.Errors().find("OnStart"), std::string::npos) << view.Errors();
    EXPECT_EQ(view.Errors().find("host callback"), std::string::npos) << view.Errors();
    if (!c.verbose) {  // just the outcome
      EXPECT_EQ(std::count(view.Errors().begin(), view.Errors().end(), '\n'), 1) << view.Errors();
    }
  }
}

}  // namespace
