// The reference host's document inbox: what it names the files, and
// documents received from the emulator written into a folder.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/KelDocumentInbox.h"
#include "support/TestTempDir.h"
#include "tests/transfer/DocumentTestFixture.h"

namespace kelcast::document_test {
namespace {

// A name as decoded from the offer, and the file name the inbox must make of it. Failures print
// the decoded one.
struct NameCase {
  std::string decoded;
  std::string safe;
  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.decoded << '"'; }
};

class DocumentInboxNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(DocumentInboxNameTest, StaysInsideTheFolder) {
  EXPECT_EQ(KelDocumentInbox::SafeName(GetParam().decoded), GetParam().safe);
}

// Both slash styles separate components and only the last one counts. Where that leaves nothing
// usable (empty, "." or "..", or a name with a zero byte in it) the result is "document". The long
// name is cut from 304 characters to 200, taken from the stem so that ".pdf" survives.
INSTANTIATE_TEST_SUITE_P(
    Names, DocumentInboxNameTest,
    testing::Values(NameCase{"report.pdf", "report.pdf"},
                    NameCase{"../../etc/passwd", "passwd"},
                    NameCase{"..\\..\\Windows\\win.ini", "win.ini"},
                    NameCase{"C:\\Users\\me\\photo.jpg", "photo.jpg"},
                    NameCase{"/absolute/path.txt", "path.txt"},
                    NameCase{"a/..", "document"},
                    NameCase{"..", "document"},
                    NameCase{".", "document"},
                    NameCase{"", "document"},
                    NameCase{"folder/", "document"},
                    NameCase{std::string("evil\0.txt", 9), "document"},
                    NameCase{".profile", ".profile"},
                    NameCase{"r\xc3\xa9sum\xc3\xa9 final.pdf", "r\xc3\xa9sum\xc3\xa9 final.pdf"},
                    NameCase{std::string(300, 'a') + ".pdf", std::string(196, 'a') + ".pdf"}));

// Binary mode keeps the bytes as they are on every system. A file that cannot be opened reads as
// "".
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Puts a real inbox between the service and the recording host, so that offers are answered by the
// inbox and documents end up on disk.
class DocumentInboxTest : public DocumentServiceTest {
 protected:
  // `folder` lies one level below `root`, so a test can see whether something was written outside
  // the inbox but still within what TearDown removes.
  void SetUp() override {
    made = TestTempDir::Make("kelcast-inbox");
    ASSERT_FALSE(made.empty());
    root = made;
    folder = root / "documents";
    std::filesystem::create_directory(folder);
    DocumentServiceTest::SetUp();
  }
  // The inbox was given a plain pointer to the service, so it must go before the base class
  // destroys the service.
  void TearDown() override {
    inbox.reset();
    DocumentServiceTest::TearDown();
    TestTempDir::Remove(made);
  }

  // The host hands offers and documents to an inbox on `dir`.
  void OpenInbox(const std::string& dir) {
    inbox = std::make_unique<KelDocumentInbox>(service.get(), dir, [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(reportMutex);
      reports.push_back(line);
    });
    using testing::_;
    // Replaces the base class's action, since the latest ON_CALL wins: offers no longer reach
    // `record.offers`, and OfferAndWait would time out here.
    ON_CALL(host, OnDocumentOffer(_, _)).WillByDefault([this](std::string name, int source) {
      inbox->OnOffer(name, source);
    });
    ON_CALL(host, OnDocumentReceived(_, _, _))
        .WillByDefault([this](std::string name, long long size, const char* data) {
          // Saving comes before the notification, so once WaitForDocuments returns the inbox has
          // handled the document and its file can be checked. The bytes are left out of the record
          // because the tests compare the file instead.
          inbox->OnReceived(name, size, data);
          std::lock_guard<std::mutex> lock(record.mutex);
          record.documents.push_back({name, std::string()});
          record.changed.notify_all();
        });
  }
  bool Reported(const std::string& needle) {
    std::lock_guard<std::mutex> lock(reportMutex);
    for (const auto& line : reports)
      if (line.find(needle) != std::string::npos) return true;
    return false;
  }
  // The test itself sends no answer: both 1 (accepted) and the later 2 must come from the inbox
  // and the service. `documents` is the total received so far in this test, not the number to add.
  void Receive(const std::string& name, const std::string& content, size_t documents) {
    DocumentOfferer::Document doc = Doc(content);
    doc.name = name;
    ASSERT_NE(offerer.Offer(doc), 0);
    ASSERT_TRUE(ExpectAnswer(1));
    ASSERT_TRUE(ExpectAnswer(2));
    ASSERT_TRUE(record.WaitForDocuments(documents));
  }

  std::string made;
  std::filesystem::path root;
  std::filesystem::path folder;
  std::unique_ptr<KelDocumentInbox> inbox;
  std::mutex reportMutex;
  // Guarded by reportMutex, and kept when a test opens another inbox.
  std::vector<std::string> reports;
};

// The first document loses its path, the second collides with the first, and the third collides
// with a file that was there before the inbox received anything.
TEST_F(DocumentInboxTest, WritesUnderTheLastComponentAndNeverOverwrites) {
  OpenInbox(folder.u8string());
  {
    std::ofstream existing(folder / "notes.txt", std::ios::binary);
    existing << "mine";
  }
  // 200 * 1024 is the 204800 in the report line expected below. The different seeds and sizes keep
  // one document from passing for another.
  const std::string first = RandomBytes(200 * 1024, 61);
  const std::string second = RandomBytes(1000, 62);
  const std::string third = RandomBytes(10, 63);
  Receive("../../escape/report.pdf", first, 1);
  Receive("report.pdf", second, 2);
  Receive("notes.txt", third, 3);

  EXPECT_FALSE(std::filesystem::exists(root / "escape"));
  // Compared inside EXPECT_TRUE so that a mismatch does not print the whole random content.
  EXPECT_TRUE(ReadFile(folder / "report.pdf") == first);
  EXPECT_TRUE(ReadFile(folder / "report (1).pdf") == second);
  EXPECT_EQ(ReadFile(folder / "notes.txt"), "mine");
  EXPECT_TRUE(ReadFile(folder / "notes (1).txt") == third);
  EXPECT_TRUE(Reported("saved " + folder.u8string() + "/report.pdf (204800 bytes, MD5 verified)"));
}

// The link counts as a taken name, so the document goes to "photo (1).jpg". Had the inbox opened
// "photo.jpg" for writing, the change would show in outside.txt, through either kind of link.
TEST_F(DocumentInboxTest, ALinkWithTheDocumentsNameIsNotWrittenThrough) {
  OpenInbox(folder.u8string());
  const auto outside = root / "outside.txt";
  { std::ofstream(outside) << "untouched"; }
  // A hard link where the C++ library makes no symbolic ones (on Windows).
  std::error_code noSymbolicLink;
  std::filesystem::create_symlink(outside, folder / "photo.jpg", noSymbolicLink);
  if (noSymbolicLink) std::filesystem::create_hard_link(outside, folder / "photo.jpg");
  const std::string content = RandomBytes(5000, 64);
  Receive("photo.jpg", content, 1);
  EXPECT_EQ(ReadFile(outside), "untouched");
  EXPECT_TRUE(ReadFile(folder / "photo (1).jpg") == content);
}

TEST_F(DocumentInboxTest, WithoutAFolderEveryOfferIsRefused) {
  // First no folder configured, then a path that does not exist. Both must answer the offer with
  // 0, a refusal.
  for (const std::string& dir : {std::string(), (root / "missing").u8string()}) {
    SCOPED_TRACE(dir);
    OpenInbox(dir);
    EXPECT_FALSE(inbox->Accepting());
    ASSERT_NE(offerer.Offer(Doc("unwanted")), 0);
    ASSERT_TRUE(ExpectAnswer(0));
    EXPECT_TRUE(Reported("refusing"));
    inbox.reset();
  }
  EXPECT_TRUE(Reported("cannot be opened"));
  EXPECT_EQ(record.CountOf(record.documents), 0u);
}

}  // namespace
}  // namespace kelcast::document_test
