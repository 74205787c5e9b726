// The updater started as a real process in a temporary program folder: its
// console lines, its exit code, the closing prompt at a terminal, and the
// start of the main program. The Windows build runs under Wine.
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "e2e/process_runner.h"
#include "support/temp_folder.h"

namespace updater::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The lines of an apply-only run in a folder without updates.
const Lines kApplyOnlyRun = {"", "VOXA Updater v1.00", "", "Applying updates...",
                             "", "Update finished.",   "", "Press enter to end program."};

std::string JoinLines(const Lines& lines, const std::string& end) {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

// UTF-16LE bytes of ASCII text.
std::string Utf16(const std::string& ascii) {
  std::string wide;
  for (char c : ascii) {
    wide += c;
    wide += '\0';
  }
  return wide;
}

std::string WindowsBuild() { return WINDOWS_BUILD_DIR; }

bool HaveWindowsBuild() {
  return !WindowsBuild().empty() && fs::exists(WindowsBuild() + "/Updater.exe");
}

// A program folder with a copy of one build's Updater.exe in it.
class ProgramFolder {
 public:
  explicit ProgramFolder(const std::string& updater, const std::string& subfolder = "") {
    path_ = temp_.Path() + subfolder;
    fs::create_directories(path_);
    fs::copy_file(updater, path_ + "Updater.exe");
  }
  const std::string& Path() const { return path_; }

 private:
  TempFolder temp_;
  std::string path_;
};

std::vector<std::string> WindowsCommand(const std::string& folder, const Lines& parameters) {
  std::vector<std::string> command = {WINE_RUN, WindowsBuild() + "/wineprefix",
                                      folder + "Updater.exe"};
  command.insert(command.end(), parameters.begin(), parameters.end());
  return command;
}

bool WaitForFile(const std::string& path, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (fs::exists(path) && fs::file_size(path) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// A run against a server whose port refuses connections, in a folder with
// Update\: the usual lines on the console, and a log that names the URL
// (its password masked) and the cause the platform gave. `cause` is a
// fragment of that cause as the build's HTTP client words it.
void ExpectRefusedServerLogged(const std::vector<std::string>& command, const std::string& folder,
                               const std::string& lineEnd, const std::string& cause, bool silent) {
  SCOPED_TRACE(silent ? "-silent" : "-dontask");
  fs::remove(folder + "Update/Updater.log");
  ProcessResult result = RunProcess(command, folder);
  EXPECT_EQ(result.ExitCode, 0);
  // The password of the server URL is masked on the console too.
  const std::string refused = "Connecting to update server... : http://voxa:***@127.0.0.1:1/";
  const std::string error = "Error: Error sending the HTTP request to the server.";
  if (silent) {
    EXPECT_EQ(result.Output, "");
  } else {
    std::string expected = refused + lineEnd + error + lineEnd;
    if (lineEnd == "\r\n") expected = Utf16(expected);
    EXPECT_NE(result.Output.find(expected), std::string::npos);
  }
  const std::string log = ReadWholeFile(folder + "Update/Updater.log");
  EXPECT_NE(log.find("started: "), std::string::npos) << log;
  EXPECT_NE(log.find("GET http://voxa:***@127.0.0.1:1/UpdateInfo.txt, 0 bytes"), std::string::npos)
      << log;
  const size_t errorRecord = log.find(error + " (");
  ASSERT_NE(errorRecord, std::string::npos) << log;
  EXPECT_NE(log.find(cause, errorRecord), std::string::npos) << log;
  EXPECT_EQ(log.find("pw@"), std::string::npos) << "a password reached the log";
  EXPECT_NE(log.find("End, exit code 0\r\n"), std::string::npos) << log;
}

TEST(PosixUpdaterRun, ARefusedServerIsLoggedWithItsCause) {
  ProgramFolder folder(UPDATER_EXE);
  fs::create_directories(folder.Path() + "Update");
  for (const char* mode : {"-dontask", "-silent"}) {
    ExpectRefusedServerLogged(
        {folder.Path() + "Updater.exe", mode, "-server", "http://voxa:pw@127.0.0.1:1/"},
        folder.Path(), "\n", "Couldn't connect to server", std::string(mode) == "-silent");
  }
}

TEST(PosixUpdaterRun, ApplyOnlyRunPrintsTheHeaderAndTheClosingLines) {
  ProgramFolder folder(UPDATER_EXE);
  ProcessResult result =
      RunProcess({folder.Path() + "Updater.exe", "-dontask", "-onlyapply"}, folder.Path());
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Output, JoinLines(kApplyOnlyRun, "\n"));
  EXPECT_EQ(result.Errors, "");
}

TEST(PosixUpdaterRun, SilentPrintsNothing) {
  ProgramFolder folder(UPDATER_EXE);
  ProcessResult result =
      RunProcess({folder.Path() + "Updater.exe", "-silent", "-onlyapply"}, folder.Path());
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Output, "");
  EXPECT_EQ(result.Errors, "");
}

TEST(PosixUpdaterRun, AClosedInputEndsTheClosingPrompt) {
  ProgramFolder folder(UPDATER_EXE);
  ProcessResult result = RunProcess({folder.Path() + "Updater.exe", "-onlyapply"}, folder.Path());
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Output, JoinLines(kApplyOnlyRun, "\n"));
}

TEST(PosixUpdaterRun, AClosedStandardOutputKeepsConsoleLinesOutOfTheLog) {
  ProgramFolder folder(UPDATER_EXE);
  fs::create_directories(folder.Path() + "Update");
  // Started with standard output closed, the first file the updater opens
  // would be descriptor 1.
  ProcessResult result = RunProcess(
      {"/bin/sh", "-c", "exec \"$0\" -dontask -onlyapply >&-", folder.Path() + "Updater.exe"},
      folder.Path());
  EXPECT_EQ(result.ExitCode, 0);
  const std::string log = ReadWholeFile(folder.Path() + "Update/Updater.log");
  ASSERT_NE(log.find("End, exit code 0\r\n"), std::string::npos) << log;
  // Every line is a record: a time, two spaces, the text.
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "a line without its record end: " << log.substr(start);
    const std::string line = log.substr(start, end - start);
    EXPECT_TRUE(line.size() > 26 && line[4] == '-' && line[10] == 'T' && line.substr(24, 2) == "  ")
        << "not a log record: \"" << line << "\"";
    start = end + 2;
  }
}

TEST(PosixUpdaterRun, TheClosingPromptAtATerminalWaitsForEnterOnly) {
  ProgramFolder folder(UPDATER_EXE);
  TerminalProcess updater({folder.Path() + "Updater.exe", "-onlyapply"}, folder.Path());
  const unsigned modesBefore = updater.LocalModes();
  ASSERT_TRUE(modesBefore & ICANON);
  ASSERT_TRUE(updater.WaitForOutput("Press enter to end program."));
  // Typed once it polls for keys, nothing may show.
  ASSERT_TRUE(updater.WaitForKeyPolling());
  updater.Type("xyn q");
  int exitCode = 0;
  EXPECT_FALSE(updater.WaitForExit(1500, &exitCode)) << "ended on a key other than Enter";
  updater.Type("\r");
  ASSERT_TRUE(updater.WaitForExit(10000, &exitCode));
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(updater.Output().find("xyn"), std::string::npos) << "keys were echoed";
  EXPECT_EQ(updater.LocalModes(), modesBefore);
}

TEST(PosixUpdaterRun, TheTerminalIsRestoredWhenTheUpdaterIsStopped) {
  ProgramFolder folder(UPDATER_EXE);
  TerminalProcess updater({folder.Path() + "Updater.exe", "-onlyapply"}, folder.Path());
  const unsigned modesBefore = updater.LocalModes();
  ASSERT_TRUE(updater.WaitForOutput("Press enter to end program."));
  // Let it poll a while, so the signal may land inside a poll.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  updater.Signal(SIGTERM);
  int exitCode = 0;
  ASSERT_TRUE(updater.WaitForExit(10000, &exitCode));
  EXPECT_EQ(updater.LocalModes(), modesBefore);
}

TEST(PosixUpdaterRun, RunAfterUpdateStartsTheMainProgramInAFolderWithSpaces) {
  ProgramFolder folder(UPDATER_EXE, "My Programs/VOXA app/");
  const std::string voxa = folder.Path() + "VOXA.exe";
  WriteWholeFile(voxa, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" \"$(pwd)/\" > launched.txt\n");
  fs::permissions(voxa, fs::perms::owner_all);
  ProcessResult result = RunProcess(
      {folder.Path() + "Updater.exe", "-dontask", "-onlyapply", "-runafterupdate"}, folder.Path());
  EXPECT_EQ(result.ExitCode, 0);
  ASSERT_TRUE(WaitForFile(folder.Path() + "launched.txt", 30));
  EXPECT_EQ(ReadWholeFile(folder.Path() + "launched.txt"), "1|-au|" + folder.Path() + "|");
}

TEST(WindowsUpdaterRun, RedirectedOutputIsUtf16WithCrLfAndNoByteOrderMark) {
  if (!HaveWindowsBuild()) GTEST_SKIP() << "no Windows build tree";
  ProgramFolder folder(WindowsBuild() + "/Updater.exe");
  ProcessResult result =
      RunProcess(WindowsCommand(folder.Path(), {"-dontask", "-onlyapply"}), folder.Path());
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Output, Utf16(JoinLines(kApplyOnlyRun, "\r\n")));
}

TEST(WindowsUpdaterRun, AConsoleWithoutStandardHandlesIsUsed) {
  if (!HaveWindowsBuild()) GTEST_SKIP() << "no Windows build tree";
  ProgramFolder folder(WindowsBuild() + "/Updater.exe");
  // At a terminal Wine gives the starter a console; the updater it starts
  // shares that console but gets no standard handles.
  std::string updater = "Z:" + folder.Path() + "Updater.exe";
  std::replace(updater.begin(), updater.end(), '/', '\\');
  TerminalProcess starter({WINE_RUN, WindowsBuild() + "/wineprefix",
                           WindowsBuild() + "/tests/e2e/handleless_start.exe", updater},
                          folder.Path());
  EXPECT_TRUE(starter.WaitForOutput("Press enter to end program.")) << starter.Output();
  int exitCode = -1;
  ASSERT_TRUE(starter.WaitForExit(60000, &exitCode));
  EXPECT_EQ(exitCode, 0);
}

TEST(WindowsUpdaterRun, ARefusedServerIsLoggedWithItsCause) {
  if (!HaveWindowsBuild()) GTEST_SKIP() << "no Windows build tree";
  ProgramFolder folder(WindowsBuild() + "/Updater.exe");
  fs::create_directories(folder.Path() + "Update");
  for (const char* mode : {"-dontask", "-silent"}) {
    ExpectRefusedServerLogged(
        WindowsCommand(folder.Path(), {mode, "-server", "http://voxa:pw@127.0.0.1:1/"}),
        folder.Path(), "\r\n", "HttpSendRequestW /UpdateInfo.txt: error 120",
        std::string(mode) == "-silent");
  }
}

TEST(WindowsUpdaterRun, SilentPrintsNothing) {
  if (!HaveWindowsBuild()) GTEST_SKIP() << "no Windows build tree";
  ProgramFolder folder(WindowsBuild() + "/Updater.exe");
  ProcessResult result =
      RunProcess(WindowsCommand(folder.Path(), {"-silent", "-onlyapply"}), folder.Path());
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Output, "");
}

TEST(WindowsUpdaterRun, RunAfterUpdateStartsTheMainProgramInAFolderWithSpaces) {
  if (!HaveWindowsBuild()) GTEST_SKIP() << "no Windows build tree";
  ProgramFolder folder(WindowsBuild() + "/Updater.exe", "My Programs/VOXA app/");
  fs::copy_file(WindowsBuild() + "/tests/e2e/fake_voxa.exe", folder.Path() + "VOXA.exe");
  ProcessResult result =
      RunProcess(WindowsCommand(folder.Path(), {"-dontask", "-onlyapply", "-raa"}), folder.Path());
  EXPECT_EQ(result.ExitCode, 0);
  ASSERT_TRUE(WaitForFile(folder.Path() + "launched.txt", 60));
  std::string record = ReadWholeFile(folder.Path() + "launched.txt");
  // Wine shows the Unix folder as drive Z:, with backslashes.
  std::string windowsFolder = "Z:" + folder.Path();
  std::replace(windowsFolder.begin(), windowsFolder.end(), '/', '\\');
  EXPECT_EQ(record, "\"" + windowsFolder + "VOXA.exe\" -au\n" +
                        windowsFolder.substr(0, windowsFolder.size() - 1) + "\n");
}

}  // namespace
}  // namespace updater::testing
