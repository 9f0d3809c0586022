// The receiver's HTTP server over real sockets, with requests written by
// hand: what a PC's PUT and GET get back, that one connection carries
// several requests, and that an upload's name never leaves the upload folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/net/SocketBuilder.h"
#include "tests/cli/CliTestSupport.h"
#include "tools/receiver/HttpFileServer.h"

using namespace kelcast;

namespace {

// Sends `requests` on one connection (the last one asking to close it) and
// returns everything answered until the server closes it.
std::string Exchange(uint16_t port, const std::string& requests) {
  // Returns an empty string when the connection fails, which the callers' searches for a status
  // line then report.
  SOCKET s = SocketBuilder::ConnectWithin(SocketBuilder::MakeAddress("127.0.0.1", port), 5000);
  if (s == INVALID_SOCKET) return "";
  // All requests go out before any answer is read, so the server must split them by their lengths.
  SocketSend(s, requests.data(), static_cast<int>(requests.size()), 0);
  std::string answer;
  char buffer[4096];
  while (true) {
    pollfd p{s, POLLIN, 0};
    // Two seconds of silence also end the loop, so a server that leaves the connection open cannot
    // hang the test.
    if (SocketPoll(&p, 1, 2000) <= 0) break;
    const ssize_t n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  closesocket(s);
  return answer;
}

std::string Put(const std::string& path, const std::string& token, const std::string& name,
                const std::string& body, const char* method = "PUT", bool last = true) {
  // The name goes into the header as given, so callers must percent-encode it themselves. Without
  // the close header, HTTP/1.1 keeps the connection open for the next request.
  return std::string(method) + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\ntoken: " + token +
         "\r\nfileName: " + name + "\r\nContent-Length: " + std::to_string(body.size()) +
         (last ? "\r\nConnection: close" : "") + "\r\n\r\n" + body;
}

class HttpFileServerTest : public cli_test::TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    uploads_ = dir_ + "/uploads";
    // create_directory returns true only for a directory it has just made, so this also proves the
    // folder starts out new.
    ASSERT_TRUE(std::filesystem::create_directory(uploads_));
    server_.SetUploadDirectory(uploads_);
  }
  HttpFileServer server_;
  std::string uploads_;
};

TEST_F(HttpFileServerTest, AnswersEachRequestOnOneConnectionByItsMethodTargetAndToken) {
  const std::string target = server_.AddUploadTarget("secret");
  struct Case {
    std::string request;
    const char* status;
  } cases[] = {
      {Put(target, "secret", "a.txt", "first", "POST", false), "405"},
      {Put(target, "wrong", "a.txt", "first", "PUT", false), "403"},
      {Put(target + "0", "secret", "a.txt", "first", "PUT", false), "404"},
      {Put(target, "secret", "a+b%2Bc.txt", "first", "PUT", false), "200"},
      {Put(target, "secret", "a.txt", "again"), "404"},  // one upload per target
  };
  std::string all;
  for (const Case& c : cases) all += c.request;
  const std::string answer = Exchange(server_.Port(), all);
  // Answers are matched to requests by position. The status code follows the 9 characters of
  // "HTTP/1.1 ", and moving past them makes the next search find the next answer.
  size_t at = 0;
  for (const Case& c : cases) {
    at = answer.find("HTTP/1.1 ", at);
    ASSERT_NE(at, std::string::npos) << c.request << "\n" << answer;
    EXPECT_EQ(answer.substr(at + 9, 3), c.status) << c.request;
    at += 9;
  }
  ASSERT_TRUE(server_.WaitForUploads(4, 5000));
  const auto uploads = server_.Uploads();
  // The accepted upload was the fourth request but is the third record, so one of the refusals
  // before it leaves no record.
  EXPECT_EQ(uploads[2].status, 200);
  // In the name as sent, "+" stands for a space and "%2B" for a plus sign.
  EXPECT_EQ(uploads[2].fileName, "a b+c.txt");
  EXPECT_EQ(uploads[2].bytes, 5u);
  EXPECT_EQ(uploads[2].contentMd5, "8b04d5e3775d298e78455efc5ca404d5");  // MD5 of "first"
  EXPECT_EQ(uploads[2].savedAs, uploads_ + "/a b+c.txt");
  EXPECT_EQ(access((uploads_ + "/a b+c.txt").c_str(), F_OK), 0);
}

// Refused, so that the PC keeps its own copy instead of deleting it.
TEST_F(HttpFileServerTest, AnUploadNamedOutsideItsFolderIsRefusedAndNotKept) {
  // Decoded, these are a path through the parent folder, an absolute path, the parent itself and
  // no name at all.
  for (const char* name : {"..%2Fescaped.txt", "%2Ftmp%2Fescaped.txt", "..", ""}) {
    // A new target for each name, since a target takes one upload and a used one would answer 404
    // instead of 400.
    const std::string target = server_.AddUploadTarget("t");
    const std::string answer = Exchange(server_.Port(), Put(target, "t", name, "data"));
    EXPECT_NE(answer.find("HTTP/1.1 400"), std::string::npos) << name << answer;
  }
  // Refused uploads are recorded too: four names, four records, each with an empty savedAs.
  ASSERT_TRUE(server_.WaitForUploads(4, 5000));
  for (const auto& upload : server_.Uploads()) EXPECT_EQ(upload.savedAs, "") << upload.fileName;
  // The first name would have landed here, one level above the upload folder.
  EXPECT_NE(access((dir_ + "/escaped.txt").c_str(), F_OK), 0);
}

TEST_F(HttpFileServerTest, ServesAnOfferedFileOnlyToTheRequestThatNamesItsMd5) {
  const std::string path = dir_ + "/offered file.bin";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("offered bytes", f);
  std::fclose(f);
  // Registered with "%20" but requested with "+", so the two match only once both are read as a
  // space. The MD5 is just a text to compare; it is not the digest of these bytes.
  server_.AddDownload("/files/offered%20file.bin", path, "abc123");
  const std::string get = "GET /files/offered+file.bin?identifier=pc&fileMd5=abc123 HTTP/1.1\r\n"
                          "Host: x\r\n\r\n";
  const std::string wrong =
      "GET /files/offered+file.bin?fileMd5=abd123 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string answer = Exchange(server_.Port(), get + wrong);
  ASSERT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\r\n\r\noffered bytes"), std::string::npos) << answer;
  // Searching from the body onwards makes sure the 404 belongs to the second request.
  EXPECT_NE(answer.find("HTTP/1.1 404", answer.find("offered bytes")), std::string::npos) << answer;
  ASSERT_TRUE(server_.WaitForDownloads(2, 5000));
  // "offered bytes" is 13 characters, and fputs writes no terminating null.
  EXPECT_EQ(server_.Downloads()[0].bytes, 13u);
}

}  // namespace
