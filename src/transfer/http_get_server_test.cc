// The GET client through the platform's real HTTP backend against scripted
// servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "http/test_server.h"
#include "http/tls_server.h"
#include "support/recording_report.h"
#include "support/temp_folder.h"
#include "system/update_folder.h"
#include "transfer/download_updates.h"
#include "transfer/http_error_text.h"
#include "transfer/http_get.h"

namespace updater {
namespace {

using testing::AnswerWithRanges;
using testing::FileExists;
using testing::ReadWholeFile;
using testing::ScriptedResponse;
using testing::SeenRequest;
using testing::TempFolder;
using testing::TestServer;
using testing::WriteWholeFile;

std::string Generated(int64_t size) {
  std::string body(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i) body[static_cast<size_t>(i)] = char(testing::PatternByte(i));
  return body;
}

std::string AsText(const std::optional<std::vector<uint8_t>>& memory) {
  return memory ? std::string(memory->begin(), memory->end()) : std::string();
}

ScriptedResponse Text(int status, std::string body) {
  ScriptedResponse response;
  response.Status = status;
  response.Body = std::move(body);
  return response;
}

// Passes everything to the real backend and records the sends and the size of
// every read the client asks for.
class RecordingInternet : public Internet {
 public:
  explicit RecordingInternet(Internet& real) : real_(real) {}
  int Sends = 0;
  std::vector<int64_t> ReadSizes;

  std::unique_ptr<HttpSession> Open(const HttpSessionOptions& options,
                                    std::string* cause) override {
    auto session = real_.Open(options, cause);
    return session ? std::make_unique<Session>(this, std::move(session)) : nullptr;
  }

 private:
  struct Request : HttpRequest {
    Request(RecordingInternet* owner, std::unique_ptr<HttpRequest> real)
        : Owner(owner), Real(std::move(real)) {}
    bool Send(std::string* cause) override {
      ++Owner->Sends;
      return Real->Send(cause);
    }
    bool Status(uint32_t* status, std::string* cause) override {
      return Real->Status(status, cause);
    }
    bool ContentLength(int64_t* length) override { return Real->ContentLength(length); }
    std::optional<std::string> Header(const std::string& name) override {
      return Real->Header(name);
    }
    bool Read(void* buffer, int64_t size, int64_t* received, std::string* cause) override {
      Owner->ReadSizes.push_back(size);
      return Real->Read(buffer, size, received, cause);
    }
    void SetDeadline(int64_t milliseconds) override { Real->SetDeadline(milliseconds); }
    bool Close(std::string* cause) override { return Real->Close(cause); }
    RecordingInternet* Owner;
    std::unique_ptr<HttpRequest> Real;
  };
  struct Connection : HttpConnection {
    Connection(RecordingInternet* owner, std::unique_ptr<HttpConnection> real)
        : Owner(owner), Real(std::move(real)) {}
    bool SetCredential(HttpCredential credential, const std::string& text,
                       std::string* cause) override {
      return Real->SetCredential(credential, text, cause);
    }
    std::unique_ptr<HttpRequest> OpenRequest(const HttpRequestOptions& options,
                                             std::string* cause) override {
      auto request = Real->OpenRequest(options, cause);
      return request ? std::make_unique<Request>(Owner, std::move(request)) : nullptr;
    }
    bool Close(std::string* cause) override { return Real->Close(cause); }
    RecordingInternet* Owner;
    std::unique_ptr<HttpConnection> Real;
  };
  struct Session : HttpSession {
    Session(RecordingInternet* owner, std::unique_ptr<HttpSession> real)
        : Owner(owner), Real(std::move(real)) {}
    std::unique_ptr<HttpConnection> Connect(const std::string& host, int port,
                                            std::string* cause) override {
      auto connection = Real->Connect(host, port, cause);
      return connection ? std::make_unique<Connection>(Owner, std::move(connection)) : nullptr;
    }
    bool Close(std::string* cause) override { return Real->Close(cause); }
    RecordingInternet* Owner;
    std::unique_ptr<HttpSession> Real;
  };
  Internet& real_;
};

class HttpGetServerTest : public ::testing::Test {
 protected:
  HTTPGetRequest MemoryRequest(const std::string& path) {
    HTTPGetRequest request;
    request.URL = server_.URL(path);
    request.Target = HTTPGetTarget::Memory;
    request.Agent = "Morvex Updater";
    return request;
  }
  HTTPGetRequest FileRequest(const std::string& path) {
    HTTPGetRequest request = MemoryRequest(path);
    request.Target = HTTPGetTarget::File;
    request.FileName = target_;
    return request;
  }

  // The real clock, except that a wait is recorded and skipped: the clock
  // jumps over it at once.
  class SkippingClock : public Clock {
   public:
    void Sleep(int milliseconds) override {
      Sleeps.push_back(milliseconds);
      skipped_ += static_cast<uint64_t>(milliseconds);
    }
    uint64_t Milliseconds() override { return RealPlatform().Clock.Milliseconds() + skipped_; }
    int64_t UnixMilliseconds() override {
      return RealPlatform().Clock.UnixMilliseconds() + static_cast<int64_t>(skipped_);
    }
    std::vector<int> Sleeps;

   private:
    uint64_t skipped_ = 0;
  };

  // The real backend, with every send and read recorded.
  RecordingInternet recording_{RealPlatform().Internet};
  SkippingClock clock_;
  Platform os_{RealPlatform().Console,   RealPlatform().Files,
               RealPlatform().Processes, clock_,
               RealPlatform().Versions,  recording_};
  TestServer server_;
  TempFolder folder_;
  std::string target_ = folder_.Path() + "target.bin";
};

TEST_F(HttpGetServerTest, OkIntoMemory) {
  server_.Handle("/dir/UpdateInfo.txt", [](const SeenRequest&) { return Text(200, "ok"); });
  ASSERT_TRUE(server_.Start());
  HTTPGetRequest request = MemoryRequest("/dir/UpdateInfo.txt?x=1");
  ASSERT_EQ(HTTPGetFromWeb(os_, request), HTTPGetResult::Ok);
  EXPECT_EQ(AsText(request.Memory), "ok");
  EXPECT_EQ(request.ReceivedBytes, 2);
  EXPECT_EQ(request.StatusCode, 0);
  std::vector<SeenRequest> seen = server_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Method, "GET");
  EXPECT_EQ(seen[0].Target, "/dir/UpdateInfo.txt?x=1");
  EXPECT_EQ(seen[0].Headers["user-agent"], "Morvex Updater");
}

TEST_F(HttpGetServerTest, OkIntoFileReplacesExistingFile) {
  server_.Handle("/p.mxu", [](const SeenRequest&) {
    ScriptedResponse response;
    response.GeneratedSize = 300000;
    return response;
  });
  ASSERT_TRUE(server_.Start());
  WriteWholeFile(target_, "an older and different file");
  HTTPGetRequest request = FileRequest("/p.mxu");
  request.BufferSize = 4096;
  ASSERT_EQ(HTTPGetFromWeb(os_, request), HTTPGetResult::Ok);
  EXPECT_EQ(request.ReceivedBytes, 300000);
  EXPECT_FALSE(request.Memory.has_value());
  EXPECT_TRUE(ReadWholeFile(target_) == Generated(300000));
}

TEST_F(HttpGetServerTest, EmptyBody) {
  server_.Handle("/empty", [](const SeenRequest&) { return Text(200, ""); });
  ASSERT_TRUE(server_.Start());
  HTTPGetRequest memory = MemoryRequest("/empty");
  ASSERT_EQ(HTTPGetFromWeb(os_, memory), HTTPGetResult::Ok);
  EXPECT_EQ(memory.ReceivedBytes, 0);
  EXPECT_FALSE(memory.Memory.has_value());

  HTTPGetRequest file = FileRequest("/empty");
  ASSERT_EQ(HTTPGetFromWeb(os_, file), HTTPGetResult::Ok);
  EXPECT_TRUE(FileExists(target_));
  EXPECT_EQ(ReadWholeFile(target_), "");
}

TEST_F(HttpGetServerTest, FailureStatusLeavesExistingFileUntouched) {
  server_.Handle("/no-content", [](const SeenRequest&) { return Text(204, ""); });
  server_.Handle("/partial", [](const SeenRequest&) { return Text(206, "part"); });
  ASSERT_TRUE(server_.Start());
  struct {
    const char* Path;
    int32_t Status;
  } cases[] = {{"/missing", 404}, {"/no-content", 204}, {"/partial", 206}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    WriteWholeFile(target_, "keep me");
    HTTPGetRequest request = FileRequest(c.Path);
    EXPECT_EQ(HTTPGetFromWeb(os_, request), HTTPGetResult::ErrStatus);
    EXPECT_EQ(request.StatusCode, c.Status);
    EXPECT_EQ(request.ReceivedBytes, 0);
    EXPECT_EQ(ReadWholeFile(target_), "keep me");
  }
}

ScriptedResponse Challenge() {
  ScriptedResponse response = Text(401, "who are you?");
  response.Headers.push_back({"WWW-Authenticate", "Basic realm=\"updates\""});
  return response;
}

size_t CountAuthorized(const std::vector<SeenRequest>& requests) {
  size_t count = 0;
  for (const SeenRequest& request : requests) count += request.Headers.count("authorization");
  return count;
}

// The client resends once. On the wire libcurl shows exactly two requests;
// Wine's WinINet sends the resend without credentials first and answers the
// new challenge itself, so there the credentials travel in a third request.
// Either way they travel exactly once.
TEST_F(HttpGetServerTest, UnauthorizedIsResentOnceWithTheURLsCredentials) {
  server_.Handle("/private", [](const SeenRequest& request) {
    auto authorization = request.Headers.find("authorization");
    if (authorization != request.Headers.end() &&
        authorization->second == "Basic dXNlcjpzZWNyZXQ=")  // user:secret
      return Text(200, "welcome");
    return Challenge();
  });
  ASSERT_TRUE(server_.Start());
  HTTPGetRequest request = MemoryRequest("");
  request.URL = "http://user:secret@127.0.0.1:" + std::to_string(server_.Port()) + "/private";
  ASSERT_EQ(HTTPGetFromWeb(os_, request), HTTPGetResult::Ok);
  EXPECT_EQ(AsText(request.Memory), "welcome");
  EXPECT_EQ(recording_.Sends, 2);
  std::vector<SeenRequest> seen = server_.Requests();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front().Headers.count("authorization"), 0u);
  EXPECT_EQ(seen.back().Headers["authorization"], "Basic dXNlcjpzZWNyZXQ=");
  EXPECT_EQ(CountAuthorized(seen), 1u);
}

TEST_F(HttpGetServerTest, SecondUnauthorizedFails) {
  server_.Handle("/private", [](const SeenRequest&) { return Challenge(); });
  ASSERT_TRUE(server_.Start());
  for (bool withCredentials : {false, true}) {
    SCOPED_TRACE(withCredentials);
    HTTPGetRequest request = MemoryRequest("/private");
    if (withCredentials)
      request.URL = "http://user:wrong@127.0.0.1:" + std::to_string(server_.Port()) + "/private";
    recording_.Sends = 0;
    size_t before = server_.Requests().size();
    EXPECT_EQ(HTTPGetFromWeb(os_, request), HTTPGetResult::ErrStatus);
    EXPECT_EQ(request.StatusCode, 401);
    EXPECT_EQ(recording_.Sends, 2);
    std::vector<SeenRequest> seen = server_.Requests();
    seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(CountAuthorized(seen), withCredentials ? 1u : 0u);
    if (!withCredentials) {
      EXPECT_EQ(seen.size(), 2u);
    }
  }
}

TEST_F(HttpGetServerTest, RedirectIsFollowed) {
  server_.Handle("/old", [](const SeenRequest&) {
    ScriptedResponse response = Text(302, "moved");
    response.Headers.push_back({"Location", "/new"});
    return response;
  });
  server_.Handle("/new", [](const SeenRequest&) { return Text(200, "new place"); });
  ASSERT_TRUE(server_.Start());
  HTTPGetRequest request = MemoryRequest("/old");
  ASSERT_EQ(HTTPGetFromWeb(os_, request), HTTPGetResult::Ok);
  EXPECT_EQ(AsText(request.Memory), "new place");
  EXPECT_EQ(server_.Requests().size(), 2u);
}

TEST_F(HttpGetServerTest, ChunkedBody) {
  server_.Handle("/chunked", [](const SeenRequest&) {
    ScriptedResponse response;
    response.GeneratedSize = 200000;
    response.Chunked = true;
    return response;
  });
  ASSERT_TRUE(server_.Start());
  for (HTTPGetTarget target : {HTTPGetTarget::Memory, HTTPGetTarget::File}) {
    SCOPED_TRACE(static_cast<int32_t>(target));
    HTTPGetRequest request = FileRequest("/chunked");
    request.Target = target;
    std::vector<int64_t> announced;
    request.OnProgress = [&](HTTPGetRequest&, int64_t, int64_t contentLength, int32_t) {
      announced.push_back(contentLength);
      return 1;
    };
    ASSERT_EQ(HTTPGetFromWeb(os_, request), HTTPGetResult::Ok);
    EXPECT_EQ(request.ReceivedBytes, 200000);
    std::string body =
        target == HTTPGetTarget::Memory ? AsText(request.Memory) : ReadWholeFile(this->target_);
    EXPECT_TRUE(body == Generated(200000));
    ASSERT_FALSE(announced.empty());
    EXPECT_EQ(announced.front(), 0);  // no length was announced
  }
}

TEST_F(HttpGetServerTest, ConnectionCutLeavesNoFile) {
  server_.Handle("/cut", [](const SeenRequest&) {
    ScriptedResponse response;
    response.GeneratedSize = 100000;
    response.AnnouncedLength = 400000;
    return response;
  });
  ASSERT_TRUE(server_.Start());
  HTTPGetRequest request = FileRequest("/cut");
  request.BufferSize = 8192;
  HTTPGetResult finishedWith{};
  request.OnFinished = [&](HTTPGetRequest&, HTTPGetResult result, int64_t, int64_t, int32_t) {
    finishedWith = result;
  };
  EXPECT_EQ(HTTPGetFromWeb(os_, request), HTTPGetResult::ErrRead);
  EXPECT_EQ(finishedWith, HTTPGetResult::ErrRead);
  EXPECT_EQ(request.ReceivedBytes, 0);
  EXPECT_FALSE(FileExists(target_));
}

TEST_F(HttpGetServerTest, UnreachablePortIsASendError) {
  ASSERT_TRUE(server_.Start());
  std::string url = server_.URL("/x");
  server_.Stop();  // nothing listens on that port any more
  HTTPGetRequest request = FileRequest("/x");
  request.URL = url;
  EXPECT_EQ(HTTPGetFromWeb(os_, request), HTTPGetResult::ErrSend);
  EXPECT_FALSE(FileExists(target_));
}

TEST_F(HttpGetServerTest, ProgressAbortLeavesNoFile) {
  server_.Handle("/big", [](const SeenRequest&) {
    ScriptedResponse response;
    response.GeneratedSize = 1 << 20;
    return response;
  });
  ASSERT_TRUE(server_.Start());
  HTTPGetRequest request = FileRequest("/big");
  request.BufferSize = 65536;
  int calls = 0;
  request.OnProgress = [&](HTTPGetRequest&, int64_t received, int64_t contentLength, int32_t) {
    ++calls;
    EXPECT_GT(received, 0);
    EXPECT_EQ(contentLength, 1 << 20);
    return 0;
  };
  EXPECT_EQ(HTTPGetFromWeb(os_, request), HTTPGetResult::ErrAborted);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(FileExists(target_));
}

// A package request with a known size: a server that announces more, or
// sends more without announcing a length, is cut off before a byte beyond
// the size reaches the disk, and the progress takes its total from the size
// when no length is announced.
TEST_F(HttpGetServerTest, AKnownSizeCapsThePackageDownload) {
  const struct {
    const char* What;
    int64_t Body;
    bool Chunked;
    int64_t Size;
    HTTPGetResult Result;
    int64_t Total;  // of the progress reports
  } cases[] = {
      {"announces more", 300000, false, 200000, HTTPGetResult::ErrAborted, 0},
      {"sends more, no length", 300000, true, 200000, HTTPGetResult::ErrAborted, 200000},
      {"the size exactly, no length", 200000, true, 200000, HTTPGetResult::Ok, 200000},
      {"the size exactly", 200000, false, 200000, HTTPGetResult::Ok, 200000},
      {"less, no length", 100000, true, 200000, HTTPGetResult::Ok, 200000},
      {"no size", 300000, true, 0, HTTPGetResult::Ok, 0},
  };
  for (const auto& c : cases) {
    server_.Handle("/p" + std::to_string(&c - cases), [&c](const SeenRequest&) {
      ScriptedResponse response;
      response.GeneratedSize = c.Body;
      response.Chunked = c.Chunked;
      return response;
    });
  }
  ASSERT_TRUE(server_.Start());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    testing::RecordingReport report;
    HTTPGetRequest request;
    PreparePackageRequest(request, server_.URL("/p" + std::to_string(&c - cases)), target_,
                          TimeLimits(), report, c.Size);
    // What is on the disk each time a read has been written.
    int64_t largestPart = 0;
    request.OnProgress = [&, inner = request.OnProgress](HTTPGetRequest& r, int64_t received,
                                                         int64_t length, int32_t seconds) {
      std::error_code error;
      const auto size = std::filesystem::file_size(PartPath(target_), error);
      if (!error) largestPart = std::max<int64_t>(largestPart, static_cast<int64_t>(size));
      return inner(r, received, length, seconds);
    };
    EXPECT_EQ(HTTPGetFromWeb(os_, request), c.Result);
    EXPECT_EQ(FileExists(target_), c.Result == HTTPGetResult::Ok);
    EXPECT_FALSE(FileExists(PartPath(target_)));
    EXPECT_LE(largestPart, c.Size > 0 ? c.Size : c.Body);
    EXPECT_EQ(FileExists(target_) ? ReadWholeFile(target_).size() : 0,
              c.Result == HTTPGetResult::Ok ? size_t(c.Body) : 0);
    for (const auto& [done, total] : report.ProgressReports)
      EXPECT_EQ(total, c.Chunked ? c.Total : c.Body);
    EXPECT_EQ(request.FailureCause.find("200000") != std::string::npos,
              c.Result != HTTPGetResult::Ok);
    std::filesystem::remove(target_);
  }
}

TEST_F(HttpGetServerTest, UncreatableTargetFile) {
  server_.Handle("/f", [](const SeenRequest&) { return Text(200, "data"); });
  ASSERT_TRUE(server_.Start());
  // The temporary file cannot be created in a missing folder; a folder in
  // the target's place cannot be replaced by the complete file. Either way
  // the line names the target.
  const std::string missing =
      folder_.Path() + "missing-folder" + target_.substr(target_.size() - 11);
  const std::string aFolder = folder_.Path() + "a-folder";
  std::filesystem::create_directory(aFolder);
  for (const std::string& fileName : {missing, aFolder}) {
    SCOPED_TRACE(fileName);
    HTTPGetRequest request = FileRequest("/f");
    request.FileName = fileName;
    int finished = 0;
    request.OnFinished = [&](HTTPGetRequest&, HTTPGetResult result, int64_t, int64_t, int32_t) {
      EXPECT_EQ(result, HTTPGetResult::ErrCreateFile);
      ++finished;
    };
    EXPECT_EQ(HTTPGetFromWeb(os_, request), HTTPGetResult::ErrCreateFile);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(HTTPGetErrorText(HTTPGetResult::ErrCreateFile, request),
              "Cannot create the file " + fileName);
    EXPECT_FALSE(request.FailureCause.empty());
    EXPECT_FALSE(FileExists(PartPath(fileName)));
  }
  EXPECT_TRUE(std::filesystem::is_directory(aFolder));
}

TEST_F(HttpGetServerTest, ReadSizeFollowsTheContentLength) {
  constexpr int64_t kWhole = 10485760;
  for (int64_t size : {kWhole, kWhole + 1}) {
    server_.Handle("/" + std::to_string(size), [size](const SeenRequest&) {
      ScriptedResponse response;
      response.GeneratedSize = size;
      return response;
    });
  }
  ASSERT_TRUE(server_.Start());
  struct {
    int64_t Size;
    int64_t ReadSize;
  } cases[] = {{kWhole, kWhole}, {kWhole + 1, 65536}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Size);
    recording_.ReadSizes.clear();
    HTTPGetRequest request = MemoryRequest("/" + std::to_string(c.Size));
    ASSERT_EQ(HTTPGetFromWeb(os_, request), HTTPGetResult::Ok);
    EXPECT_EQ(request.ReceivedBytes, c.Size);
    EXPECT_TRUE(AsText(request.Memory) == Generated(c.Size));
    ASSERT_FALSE(recording_.ReadSizes.empty());
    for (int64_t asked : recording_.ReadSizes) EXPECT_EQ(asked, c.ReadSize);
  }
}

using Headers = std::vector<std::pair<std::string, std::string>>;
using Answer = std::function<ScriptedResponse(const SeenRequest&)>;

// A download cut off part way is completed by Range requests to the same
// server, up to three; only a complete body replaces the target, and an
// earlier run's temporary file is no obstacle. Each case gives the server's
// answers in order (the last one repeats) and the Range and If-Range headers
// each request must carry. A 206 of another version of the file is never
// appended: the whole file is asked for again. (The plain 206 and a server
// that ignores Range are the end-to-end tests' cases.)
TEST_F(HttpGetServerTest, ACutDownloadIsResumedWhenTheServerCanSendTheRest) {
  const std::string body = Generated(300000);
  std::string newer = body;  // the next version, of the same length
  for (size_t i = 0; i < newer.size(); i += 1000) newer[i] = static_cast<char>(~newer[i]);
  const Headers tagged{{"ETag", "\"v1\""}};
  const Headers retagged{{"ETag", "\"v2\""}};
  const std::string date = "Tue, 01 Apr 2025 10:00:00 GMT";
  const Headers dated{{"ETag", "W/\"weak\""}, {"Last-Modified", date}};
  // Ranges honoured as the headers allow, the body cut after `after` bytes.
  auto ranged = [&](Headers headers, int64_t after = -1) -> Answer {
    return [=](const SeenRequest& request) {
      ScriptedResponse response = AnswerWithRanges(request, body, headers);
      response.CutAfter = after;
      return response;
    };
  };
  // Ranges ignored: the whole body, cut after `after` bytes.
  auto whole = [&](Headers headers, int64_t after = -1) -> Answer {
    return [=](const SeenRequest&) {
      ScriptedResponse response = Text(200, body);
      response.Headers = headers;
      response.CutAfter = after;
      return response;
    };
  };
  auto status = [](int code) -> Answer {
    return [=](const SeenRequest&) { return Text(code, ""); };
  };
  // A server that has the newer version now and answers every Range with it,
  // If-Range or not, under the newer version's `headers`.
  auto replaced = [&](Headers headers) -> Answer {
    return [=](const SeenRequest& request) {
      ScriptedResponse response = AnswerWithRanges(request, newer, headers);
      auto range = request.Headers.find("range");
      if (response.Status == 200 && range != request.Headers.end()) {
        const size_t first = std::stoull(range->second.substr(6));
        response.Status = 206;
        response.Body = newer.substr(first);
        response.Headers.push_back(
            {"Content-Range", "bytes " + std::to_string(first) + "-299999/300000"});
      }
      return response;
    };
  };
  const std::string newDate = "Wed, 02 Apr 2025 10:00:00 GMT";
  Answer otherBytes = [&](const SeenRequest&) {
    ScriptedResponse response = Text(206, body);
    response.Headers = {{"ETag", "\"v1\""}, {"Content-Range", "bytes 0-299999/300000"}};
    return response;
  };
  struct {
    const char* Name;
    std::vector<Answer> Answers;
    HTTPGetResult Result;
    std::vector<std::pair<std::string, std::string>> Sent;  // Range, If-Range
    HTTPGetTarget Target = HTTPGetTarget::File;
    const std::string* File = nullptr;  // what the target holds at the end; the body if null
  } cases[] = {
      {"Last-Modified stands in for a weak ETag",
       {ranged(dated, 1), ranged(dated)},
       HTTPGetResult::Ok,
       {{"", ""}, {"bytes=1-", date}}},
      {"a body sent again and cut is resumed from its own bytes",
       {ranged(tagged, 150000), whole(retagged, 1000), ranged(retagged)},
       HTTPGetResult::Ok,
       {{"", ""}, {"bytes=150000-", "\"v1\""}, {"bytes=1000-", "\"v2\""}}},
      {"every answer cut: three resumes, then the cut's failure",
       {ranged(tagged, 100000), ranged(tagged, 10)},
       HTTPGetResult::ErrRead,
       {{"", ""},
        {"bytes=100000-", "\"v1\""},
        {"bytes=100010-", "\"v1\""},
        {"bytes=100020-", "\"v1\""}}},
      {"a 206 with other bytes",
       {ranged(tagged, 150000), otherBytes},
       HTTPGetResult::ErrRead,
       {{"", ""}, {"bytes=150000-", "\"v1\""}}},
      {"a refused range",
       {ranged(tagged, 150000), status(416)},
       HTTPGetResult::ErrRead,
       {{"", ""}, {"bytes=150000-", "\"v1\""}}},
      {"no validator: started over with a plain request",
       {whole({}, 150000), whole({})},
       HTTPGetResult::Ok,
       {{"", ""}, {"", ""}}},
      {"no validator, every answer cut: three plain requests more, then the cut's failure",
       {whole({}, 150000)},
       HTTPGetResult::ErrRead,
       {{"", ""}, {"", ""}, {"", ""}, {"", ""}}},
      {"no validator, the plain request refused",
       {whole({}, 150000), status(503)},
       HTTPGetResult::ErrRead,
       {{"", ""}, {"", ""}}},
      {"a 206 of a version with another ETag starts over",
       {ranged(tagged, 150000), replaced(retagged)},
       HTTPGetResult::Ok,
       {{"", ""}, {"bytes=150000-", "\"v1\""}, {"", ""}},
       HTTPGetTarget::File,
       &newer},
      {"a 206 of a version with another Last-Modified starts over",
       {ranged(dated, 150000), replaced({{"ETag", "W/\"weak\""}, {"Last-Modified", newDate}})},
       HTTPGetResult::Ok,
       {{"", ""}, {"bytes=150000-", date}, {"", ""}},
       HTTPGetTarget::File,
       &newer},
      {"a 206 without a validator starts over",
       {ranged(tagged, 150000), replaced({})},
       HTTPGetResult::Ok,
       {{"", ""}, {"bytes=150000-", "\"v1\""}, {"", ""}},
       HTTPGetTarget::File,
       &newer},
      {"a body into memory",
       {ranged(tagged, 150000)},
       HTTPGetResult::ErrRead,
       {{"", ""}},
       HTTPGetTarget::Memory},
  };
  std::vector<std::vector<Answer>> answers;
  std::vector<size_t> served(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    server_.Handle("/" + std::to_string(i), [&, i](const SeenRequest& request) {
      const std::vector<Answer>& script = cases[i].Answers;
      return script[std::min(served[i]++, script.size() - 1)](request);
    });
  }
  ASSERT_TRUE(server_.Start());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.Name);
    WriteWholeFile(target_, "keep me");
    WriteWholeFile(PartPath(target_), "left by a killed run");
    const size_t before = server_.Requests().size();
    HTTPGetRequest request = FileRequest("/" + std::to_string(i));
    request.Target = c.Target;
    testing::RecordingReport report;
    clock_.Sleeps.clear();
    EXPECT_EQ(HTTPGetFromWeb(os_, request, report), c.Result) << request.FailureCause;
    // A wait of 1, 2, then 4 s before each attempt after the first; a plain
    // request right after a Range request belongs to that attempt.
    std::vector<int> waits;
    for (size_t k = 1; k < c.Sent.size(); ++k)
      if (!c.Sent[k].first.empty() || c.Sent[k - 1].first.empty())
        waits.push_back(1000 << waits.size());
    EXPECT_EQ(clock_.Sleeps, waits);

    std::vector<SeenRequest> seen = server_.Requests();
    std::vector<std::pair<std::string, std::string>> sent;
    for (size_t k = before; k < seen.size(); ++k)
      sent.push_back({seen[k].Headers["range"], seen[k].Headers["if-range"]});
    EXPECT_EQ(sent, c.Sent);
    // One log record before each resume or new start, naming where it goes
    // on, and the request's own.
    ASSERT_EQ(report.Logged.size(), c.Sent.size());
    if (c.Sent.size() > 1 && c.Sent[1].first.empty()) {
      EXPECT_EQ(report.Logged[0].rfind("Starting GET " + request.URL +
                                           " over: attempt 1 of 3 after a cut that cannot be "
                                           "resumed: ",
                                       0),
                0u)
          << report.Logged[0];
    } else if (c.Sent.size() > 1) {
      EXPECT_EQ(report.Logged[0].rfind("Resuming GET " + request.URL + " at byte " +
                                           c.Sent[1].first.substr(6, c.Sent[1].first.size() - 7) +
                                           " of 300000 (attempt 1 of 3) after: ",
                                       0),
                0u)
          << report.Logged[0];
    }
    if (c.Target == HTTPGetTarget::Memory) continue;
    if (c.Result == HTTPGetResult::Ok) {
      EXPECT_EQ(request.ReceivedBytes, 300000);
      EXPECT_TRUE(ReadWholeFile(target_) == (c.File != nullptr ? *c.File : body));
    } else {
      EXPECT_TRUE(ReadWholeFile(target_) == "keep me");
    }
    EXPECT_FALSE(FileExists(PartPath(target_)));
  }
}

// A package download cut for good keeps its part and the part's source; the
// next call for it asks only for the rest when the server still has the same
// file, and starts over when the file changed, the answer is no rest of it,
// or the part came from another URL.
TEST_F(HttpGetServerTest, ACutPartKeptForTheNextCallIsCompletedOrStartedOver) {
  const std::string body = Generated(300000);
  std::string newer = body;
  for (size_t i = 0; i < newer.size(); i += 1000) newer[i] = static_cast<char>(~newer[i]);
  const Headers v1{{"ETag", "\"v1\""}}, v2{{"ETag", "\"v2\""}};
  bool cutting = true;
  const std::string* serving = &body;
  const Headers* headers = &v1;
  int status = 0;  // not 0: every answer after the first cut is this status
  server_.Handle("/p", [&](const SeenRequest& request) {
    if (status != 0 && !cutting) return Text(status, "");
    ScriptedResponse response = AnswerWithRanges(request, *serving, *headers);
    // The first answer is cut half way; every resume is refused.
    if (cutting) {
      response.CutAfter = 150000;
      if (request.Headers.count("range")) response = Text(503, "");
    }
    return response;
  });
  server_.Handle("/q",
                 [&](const SeenRequest& request) { return AnswerWithRanges(request, body, v1); });
  ASSERT_TRUE(server_.Start());
  const std::string source = PartPath(target_) + kPartSourceSuffix;
  const struct {
    const char* Name;
    const char* Path;
    const std::string* Serving;
    const Headers* Tag;
    int Status;
    std::vector<std::pair<std::string, std::string>> Sent;  // Range, If-Range
    const std::string* File;
  } cases[] = {
      {"the same file: the rest", "/p", &body, &v1, 0, {{"bytes=150000-", "\"v1\""}}, &body},
      {"a changed file: the whole of it",
       "/p",
       &newer,
       &v2,
       0,
       {{"bytes=150000-", "\"v1\""}},
       &newer},
      {"the rest refused: the whole file",
       "/p",
       &body,
       &v1,
       416,
       {{"bytes=150000-", "\"v1\""}, {"", ""}},
       nullptr},
      {"a part of another URL", "/q", &body, &v1, 0, {{"", ""}}, &body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteWholeFile(target_, "keep me");
    cutting = true;
    serving = &body;
    headers = &v1;
    status = 0;
    HTTPGetRequest first = FileRequest("/p");
    first.KeepCutFile = true;
    EXPECT_EQ(HTTPGetFromWeb(os_, first), HTTPGetResult::ErrRead);
    EXPECT_EQ(ReadWholeFile(target_), "keep me");
    EXPECT_TRUE(ReadWholeFile(PartPath(target_)) == body.substr(0, 150000));
    EXPECT_EQ(ReadWholeFile(source), first.URL + "\n300000\n\"v1\"\n");

    cutting = false;
    serving = c.Serving;
    headers = c.Tag;
    status = c.Status;
    const size_t before = server_.Requests().size();
    HTTPGetRequest next = FileRequest(c.Path);
    next.KeepCutFile = true;
    testing::RecordingReport report;
    const HTTPGetResult result = HTTPGetFromWeb(os_, next, report);
    // The log tells why a kept part was dropped for the whole file.
    EXPECT_EQ(std::any_of(report.Logged.begin(), report.Logged.end(),
                          [](const std::string& record) {
                            return record.find("(it changed since)") != std::string::npos;
                          }),
              c.Serving == &newer);
    std::vector<std::pair<std::string, std::string>> sent;
    std::vector<SeenRequest> seen = server_.Requests();
    for (size_t k = before; k < seen.size(); ++k)
      sent.push_back({seen[k].Headers["range"], seen[k].Headers["if-range"]});
    EXPECT_EQ(sent, c.Sent);
    EXPECT_EQ(result, c.File ? HTTPGetResult::Ok : HTTPGetResult::ErrStatus);
    EXPECT_TRUE(ReadWholeFile(target_) == (c.File ? *c.File : std::string("keep me")));
    // A call that fails before it writes leaves the part for another try.
    EXPECT_EQ(FileExists(PartPath(target_)), c.File == nullptr);
    EXPECT_EQ(FileExists(source), c.File == nullptr);
    std::error_code ignored;
    std::filesystem::remove(PartPath(target_), ignored);
    std::filesystem::remove(source, ignored);
  }
}

// The time limits of the session, as each backend keeps them: a connection
// that is never made, a response that never comes and a body that stops.
// Short limits keep the waits short.
TEST(HttpTimeLimitsTest, EachLimitEndsTheWaitThatRanOut) {
  testing::UnansweredPort unanswered;
  ASSERT_NE(unanswered.Port(), 0);
  TestServer server;
  server.Handle("/silent", [](const SeenRequest&) {
    ScriptedResponse response;
    response.Silent = true;
    return response;
  });
  server.Handle("/stalled", [](const SeenRequest&) {
    ScriptedResponse response = Text(200, "ab");
    response.DripMilliseconds = 20000;
    return response;
  });
  ASSERT_TRUE(server.Start());
  HttpSessionOptions options;
  options.Agent = "Morvex Updater";
  options.ConnectTimeoutMilliseconds = 1000;
  options.ResponseTimeoutMilliseconds = 1000;
  options.ReceiveTimeoutMilliseconds = 1000;
  struct {
    const char* Name;
    int Port;
    const char* Path;
    bool Sends;  // the request is answered, a read waits
  } cases[] = {
      {"no connection", unanswered.Port(), "/x", false},
      {"no response", server.Port(), "/silent", false},
      {"no body data", server.Port(), "/stalled", true},
  };
  Internet& internet = RealPlatform().Internet;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string cause;
    auto session = internet.Open(options, &cause);
    ASSERT_TRUE(session) << cause;
    auto connection = session->Connect("127.0.0.1", c.Port, &cause);
    ASSERT_TRUE(connection) << cause;
    HttpRequestOptions requestOptions;
    requestOptions.Path = c.Path;
    auto request = connection->OpenRequest(requestOptions, &cause);
    ASSERT_TRUE(request) << cause;
    const auto start = std::chrono::steady_clock::now();
    bool failed = !request->Send(&cause);
    if (c.Sends) {
      ASSERT_FALSE(failed) << cause;
      char buffer[16];
      int64_t received = 0;
      failed = !request->Read(buffer, sizeof buffer, &received, &cause);
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    EXPECT_TRUE(failed);
    EXPECT_GE(waited, 900);
    EXPECT_LT(waited, 10000);
    EXPECT_FALSE(cause.empty());
    if (c.Sends) {
      EXPECT_NE(cause.find("no body data for 1 s"), std::string::npos) << cause;
    } else if (c.Port == server.Port()) {
      EXPECT_NE(cause.find("response headers within 1 s"), std::string::npos) << cause;
    }
    EXPECT_TRUE(request->Close(&cause)) << cause;
  }
}

}  // namespace
}  // namespace updater

namespace updater {
namespace {

// https goes over TLS to port 443 unless the URL names a port, with the
// server's certificate verified.
TEST(HttpGetTlsTest, SelfSignedCertificateIsRefused) {
  TempFolder folder;
  testing::WriteWholeFile(folder.Path() + "secret.txt", "over tls");
  testing::TlsTestServer server;
  ASSERT_TRUE(server.Start(folder.Path()));
  HTTPGetRequest request;
  request.URL = server.URL("/secret.txt");
  request.Target = HTTPGetTarget::Memory;
  EXPECT_EQ(HTTPGetFromWeb(RealPlatform(), request), HTTPGetResult::ErrSend);
  EXPECT_FALSE(request.Memory.has_value());
}

TEST(HttpGetTlsTest, TrustedCertificateIsAccepted) {
  TempFolder folder;
  testing::WriteWholeFile(folder.Path() + "secret.txt", "over tls");
  testing::TlsTestServer server;
  ASSERT_TRUE(server.Start(folder.Path()));
  testing::TrustedCertificate trust(server.CertificateFile());
  if (!trust.Failure().empty()) GTEST_SKIP() << trust.Failure();
  HTTPGetRequest request;
  request.URL = server.URL("/secret.txt");
  request.Target = HTTPGetTarget::Memory;
  ASSERT_EQ(HTTPGetFromWeb(RealPlatform(), request), HTTPGetResult::Ok)
      << "server log: " << testing::ReadWholeFile(folder.Path() + "server.log");
  EXPECT_EQ(AsText(request.Memory), "over tls");
}

}  // namespace
}  // namespace updater
