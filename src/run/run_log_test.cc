// The support log on a real folder: where it is written, what a record looks
// like, masking, rotation, and a log that cannot be written.
#include "run/run_log.h"

#include <gtest/gtest.h>

#include "support/fake_platform.h"
#include "support/temp_folder.h"

namespace updater {
namespace {

using testing::FakeClock;
using testing::FileExists;
using testing::ReadWholeFile;
using testing::TempFolder;
using testing::WriteWholeFile;

TEST(LogTimeTextTest, ShowsUtcWithMilliseconds) {
  const struct {
    int64_t Milliseconds;
    const char* Text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951782400000 + 86399999, "2000-02-29T23:59:59.999Z"},  // a leap day of a century year
      {1796632509123, "2026-12-07T08:35:09.123Z"},
      {4107542400000, "2100-03-01T00:00:00.000Z"},  // 2100 is no leap year
      {-1, "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(LogTimeText(c.Milliseconds), c.Text) << c.Milliseconds;
}

class RunLogTest : public ::testing::Test {
 protected:
  std::string Update() const { return folder_.Path() + "Update\\"; }
  std::string Native(const std::string& name) const {
    std::string path = folder_.Path() + "Update/" + name;
#ifdef _WIN32
    for (char& c : path)
      if (c == '/') c = '\\';
#endif
    return path;
  }

  TempFolder folder_;
  FileSystem& files_ = RealPlatform().Files;
  FakeClock clock_;
};

// Records written before the log could open (a fatal error early in a run)
// wait, with the times they were written at, and come first once it opens;
// only the first kKeptRecords of them.
TEST_F(RunLogTest, WritesOnlyIntoAnExistingUpdateFolderWhatCameBeforeFirst) {
  RunLog log(files_, clock_);
  log.Open(Update());
  log.Write("before the folder");
  clock_.Now = 500;
  for (size_t i = 1; i < RunLog::kKeptRecords + 3; ++i) log.Write("more " + std::to_string(i));
  EXPECT_FALSE(log.IsOpen());
  EXPECT_FALSE(files_.Exists(Update()));

  ASSERT_TRUE(files_.CreateFolder(Update(), nullptr));
  clock_.WallStart = 1796632509123;
  clock_.Now = 0;
  log.Open(Update());
  log.Write("GET http://user:secret@host/x, 0 bytes");
  clock_.Now = 1000;
  log.Write("second");
  const std::string text = ReadWholeFile(Native("Updater.log"));
  std::string kept = "2025-12-06T05:46:40.000Z  before the folder\r\n";
  for (size_t i = 1; i < RunLog::kKeptRecords; ++i)
    kept += "2025-12-06T05:46:40.500Z  more " + std::to_string(i) + "\r\n";
  EXPECT_EQ(text, kept +
                      "2026-12-07T08:35:09.123Z  GET http://user:***@host/x, 0 bytes\r\n"
                      "2026-12-07T08:35:10.123Z  second\r\n");

  // A later run appends, and has nothing of the first run's kept.
  RunLog next(files_, clock_);
  next.Open(Update());
  next.Write("third");
  EXPECT_EQ(ReadWholeFile(Native("Updater.log")), text + "2026-12-07T08:35:10.123Z  third\r\n");
}

TEST_F(RunLogTest, PassingOneMebibyteKeepsOneOldLog) {
  ASSERT_TRUE(files_.CreateFolder(Update(), nullptr));
  WriteWholeFile(Native("Updater.log.1"), "the oldest log");
  RunLog log(files_, clock_);
  log.Open(Update());
  const std::string text(1000, 'x');
  const int64_t recordSize = static_cast<int64_t>(text.size()) + 28;  // time, gap, CR LF
  int64_t records = kLogRotationSize / recordSize;
  for (int64_t i = 0; i < records; ++i) log.Write(text);
  EXPECT_EQ(ReadWholeFile(Native("Updater.log.1")), "the oldest log");
  log.Write("the first record of the new log");

  std::string old = ReadWholeFile(Native("Updater.log.1"));
  EXPECT_EQ(static_cast<int64_t>(old.size()), records * recordSize);
  EXPECT_LE(static_cast<int64_t>(old.size()), kLogRotationSize);
  std::string current = ReadWholeFile(Native("Updater.log"));
  EXPECT_EQ(current.substr(26), "the first record of the new log\r\n");
}

TEST_F(RunLogTest, ALogThatCannotBeOpenedIsSkipped) {
  ASSERT_TRUE(files_.CreateFolder(Update(), nullptr));
  // A folder where the log file belongs.
  ASSERT_TRUE(files_.CreateFolder(Update() + "Updater.log", nullptr));
  RunLog log(files_, clock_);
  log.Open(Update());
  log.Write("lost, and nothing else happens");
  EXPECT_FALSE(log.IsOpen());
  EXPECT_FALSE(FileExists(Native("Updater.log.1")));
}

}  // namespace
}  // namespace updater
