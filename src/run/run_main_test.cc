// The main run sequence with a fake platform and a real program folder.
#include "run/run_main.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "packages/apply_journal.h"
#include "run/process_start.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"

namespace updater {
namespace {

using testing::ExitCodeOf;
using testing::FakePlatform;
using testing::FileExists;
using testing::ReadWholeFile;
using testing::TempFolder;
using testing::WriteWholeFile;
using Lines = std::vector<std::string>;

class RunMainTest : public ::testing::Test {
 protected:
  RunMainTest() { fake_.Processes.GivenExecutablePath = folder_.Path() + "Updater.exe"; }

  int Run(const std::string& parameters) {
    fake_.Processes.GivenCommandLine = "\"" + folder_.Path() + "Updater.exe\" " + parameters;
    return ExitCodeOf([&] { RunMain(program_); });
  }

  TempFolder folder_;
  FakePlatform fake_;
  Program program_{fake_.Platform};
};

TEST_F(RunMainTest, FindsItsFolderAndEndsWithUpdateFinished) {
  EXPECT_EQ(Run("-dontask -onlyapply"), 0);
  EXPECT_EQ(program_.Services.ProgramFolder, folder_.Path());
  ASSERT_GE(fake_.Console.Lines.size(), 6u);
  EXPECT_EQ(fake_.Console.Lines.front(), "");
  EXPECT_EQ(fake_.Console.Lines[1], "VOXA Updater v1.00");
  Lines ending(fake_.Console.Lines.end() - 4, fake_.Console.Lines.end());
  EXPECT_EQ(ending, (Lines{"", "Update finished.", "", "Press enter to end program."}));
  EXPECT_TRUE(fake_.Processes.Starts.empty());
}

// The -proxy password never reaches the log, written with the URL's scheme
// or without, escaped or not; the user name and host stay for support.
TEST(ProxyLogTest, ThePasswordIsNeverLogged) {
  for (const std::string proxy : {"http://user:s3cr%40t@proxy.lan:3128",
                                  "user:s3cr%40t@proxy.lan:3128", "user:s3cr@t@proxy.lan:3128"}) {
    SCOPED_TRACE(proxy);
    TempFolder folder;
    FakePlatform fake;
    Program program{fake.Platform};
    const std::string at = folder.Path();
    ASSERT_TRUE(RealPlatform().Files.CreateFolder(at + "Update", nullptr));
    fake.Processes.GivenExecutablePath = at + "Updater.exe";
    fake.Processes.GivenCommandLine = "\"" + at + "Updater.exe\" -dontask -onlyapply -proxy " +
                                      proxy + " -proxy \"" + proxy + "\"";
    EXPECT_EQ(ExitCodeOf([&] { RunMain(program); }), 0);
    const std::string log = ReadWholeFile(at + "Update/Updater.log");
    EXPECT_NE(log.find("user:***@proxy.lan:3128"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cr"), std::string::npos) << log;
  }
}

TEST_F(RunMainTest, ANetworkThatCannotStartEndsTheRun) {
  fake_.Processes.NetworkResult = false;
  EXPECT_EQ(Run("-dontask -runafterupdate"), 0);
  Lines ending(fake_.Console.Lines.end() - 3, fake_.Console.Lines.end());
  EXPECT_EQ(ending,
            (Lines{"Error: Failed to initialize network!", "", "Press enter to end program."}));
  EXPECT_TRUE(fake_.Processes.Starts.empty());
}

TEST_F(RunMainTest, OnlyApplyNeedsNoNetwork) {
  fake_.Processes.NetworkResult = false;
  EXPECT_EQ(Run("-dontask -onlyapply -onlycheck"), 0);
  EXPECT_EQ(fake_.Console.Lines[fake_.Console.Lines.size() - 3], "Update finished.");
}

// An -onlyapply whose apply fails ends as a failed apply of a normal run
// does: "Update failed!", no "Update finished.", no program started. A
// journal that cannot be recovered names itself on the console, and the
// log keeps the cause.
TEST_F(RunMainTest, AFailedOnlyApplyEndsWithUpdateFailed) {
  struct Case {
    const char* Name;
    bool UnreadableJournal;
    Lines Ending;
  } cases[] = {
      {"nothing wrong", false, {"", "Update finished.", "", "Press enter to end program."}},
      {"a journal that cannot be read",
       true,
       {"Error: Cannot recover Update\\Apply.journal", "", "Update failed!", "",
        "Press enter to end program."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    FakePlatform fake;
    Program program{fake.Platform};
    const std::string at = folder.Path();
    fake.Processes.GivenExecutablePath = at + "Updater.exe";
    fake.Processes.GivenCommandLine = "\"" + at + "Updater.exe\" -dontask -onlyapply -raa";
    ASSERT_TRUE(RealPlatform().Files.CreateFolder(at + "Update", nullptr));
    WriteWholeFile(at + "Update/a.mxu", "waits");
    // A folder where the journal's copy is: it exists, and cannot be opened.
    if (c.UnreadableJournal) {
      ASSERT_TRUE(RealPlatform().Files.CreateFolder(at + "Update\\Apply.journal", nullptr));
    }
    EXPECT_EQ(ExitCodeOf([&] { RunMain(program); }), 0);
    ASSERT_GE(fake.Console.Lines.size(), c.Ending.size());
    EXPECT_EQ(Lines(fake.Console.Lines.end() - static_cast<long>(c.Ending.size()),
                    fake.Console.Lines.end()),
              c.Ending);
    EXPECT_EQ(fake.Processes.Starts.size(), c.UnreadableJournal ? 0u : 1u);
    const std::string log = ReadWholeFile(at + "Update/Updater.log");
    EXPECT_EQ(log.find("Error: Cannot recover Update\\Apply.journal (") != std::string::npos,
              c.UnreadableJournal)
        << log;
  }
}

// A fatal error before the run's log is open still reaches the log, with
// what was written before it.
TEST_F(RunMainTest, AnUnusableKeyIsLoggedThoughTheLogWasNotOpenYet) {
  ASSERT_TRUE(RealPlatform().Files.CreateFolder(folder_.Path() + "Update", nullptr));
  program_.Services.PublicKeyLines = {"not a key"};
  EXPECT_EQ(Run("-delayedstart"), 0);
  EXPECT_EQ(fake_.Console.ErrorBoxes, (Lines{"Error: The built-in public key is unusable."}));
  const std::string log = ReadWholeFile(folder_.Path() + "Update/Updater.log");
  const size_t cause = log.find("The built-in public key cannot be read: ");
  const size_t fatal = log.find("Error: The built-in public key is unusable.");
  EXPECT_NE(cause, std::string::npos) << log;
  EXPECT_NE(fatal, std::string::npos) << log;
  EXPECT_LT(cause, fatal) << log;
}

TEST_F(RunMainTest, RunAfterUpdateStartsTheMainProgramWithAu) {
  EXPECT_EQ(Run("-silent -onlyapply -raa"), 0);
  ASSERT_EQ(fake_.Processes.Starts.size(), 1u);
  const auto& start = fake_.Processes.Starts[0];
  EXPECT_EQ(start.CommandLine, "\"" + folder_.Path() + "VOXA.exe\" -au");
  EXPECT_EQ(start.File, folder_.Path() + "VOXA.exe");
  EXPECT_EQ(start.Parameters, "-au");
  EXPECT_EQ(start.WorkingFolder, folder_.Path());
}

TEST_F(RunMainTest, AConsoleThatCannotOpenEndsTheRunAtOnce) {
  fake_.Console.OpenResult = false;
  EXPECT_EQ(Run("-dontask -runafterupdate"), 0);
  EXPECT_EQ(fake_.Console.ErrorBoxes, (Lines{"Error: Failed to open console!"}));
  EXPECT_TRUE(fake_.Console.Lines.empty());
  EXPECT_TRUE(fake_.Processes.Starts.empty());
}

TEST_F(RunMainTest, DelayedStartWaitsOneSecond) {
  EXPECT_EQ(Run("-silent -onlyapply -delayedstart"), 0);
  EXPECT_EQ(fake_.Clock.Sleeps, (std::vector<int>{1000}));
}

TEST_F(RunMainTest, ALeftoverUpdaterCopyIsRemovedAfterASecond) {
  FileSystem& files = RealPlatform().Files;
  ASSERT_TRUE(files.CreateFolder(folder_.Path() + "Update", nullptr));
  ASSERT_TRUE(files.Create(folder_.Path() + "Update\\Updater.tmp", nullptr));
  EXPECT_EQ(Run("-silent -onlyapply"), 0);
  EXPECT_EQ(fake_.Clock.Sleeps, (std::vector<int>{1000}));
  EXPECT_FALSE(files.Exists(folder_.Path() + "Update\\Updater.tmp"));
}

TEST_F(RunMainTest, AFolderNamedLikeTheCopyIsRemovedAndTheRunGoesOn) {
  FileSystem& files = RealPlatform().Files;
  ASSERT_TRUE(files.CreateFolder(folder_.Path() + "Update", nullptr));
  ASSERT_TRUE(files.CreateFolder(folder_.Path() + "Update\\Updater.tmp", nullptr));
  ASSERT_TRUE(files.Create(folder_.Path() + "Update\\Updater.tmp\\inside", nullptr));
  EXPECT_EQ(Run("-dontask -onlyapply"), 0);
  EXPECT_EQ(fake_.Clock.Sleeps, (std::vector<int>{1000}));
  // It would block every later self-update, which unpacks to that name.
  EXPECT_FALSE(files.Exists(folder_.Path() + "Update\\Updater.tmp"));
  EXPECT_EQ(fake_.Console.Lines[fake_.Console.Lines.size() - 3], "Update finished.");
}

// What a writer killed before its file was whole left goes when the next run
// starts: every ".part" (and older updaters' ".~part") file in Update\, and
// the part of the server list. The whole files, a folder of such a name and
// the installation's own files stay.
TEST_F(RunMainTest, UnfinishedWritesOfAKilledRunAreRemoved) {
  const std::string& at = folder_.Path();
  ASSERT_TRUE(RealPlatform().Files.CreateFolder(at + "Update", nullptr));
  ASSERT_TRUE(RealPlatform().Files.CreateFolder(at + "Update\\folder.part", nullptr));
  const Lines left = {"Update/Packages.order.part", "Update/VersionInfo.timestamp.part",
                      "Update/v.mxu.minisig.part",  "Update/Updater.replaced.part",
                      "Update/v.mxu.part",          "Update/UpdateServer.timestamp.~part",
                      "UpdateServer.lst.part"};
  const Lines kept = {"Update/VersionInfo.timestamp", "UpdateServer.lst", "Data.part"};
  for (const std::string& name : left) WriteWholeFile(at + name, "cut");
  for (const std::string& name : kept) WriteWholeFile(at + name, "whole");
  EXPECT_EQ(Run("-silent -onlyapply"), 0);
  for (const std::string& name : left) EXPECT_FALSE(FileExists(at + name)) << name;
  for (const std::string& name : kept) EXPECT_EQ(ReadWholeFile(at + name), "whole") << name;
  EXPECT_TRUE(RealPlatform().Files.IsFolder(at + "Update\\folder.part"));
  EXPECT_NE(ReadWholeFile(at + "Update/Updater.log").find("Removed an unfinished write: "),
            std::string::npos);
}

// A package whose apply was cut off during its commit: its first file is in
// place, its second still staged. Every kind of run completes it before
// anything else, the replacement step too, and deletes the package.
TEST_F(RunMainTest, EveryRunFirstCompletesAnInterruptedApply) {
  for (const char* parameters : {"-dontask", "-dontask -onlyapply", "-dontask -onlycheck",
                                 "-dontask -onlyapply -onlycheck", "-dontask -selfreplace"}) {
    SCOPED_TRACE(parameters);
    TempFolder folder;
    FakePlatform fake;
    Program program(fake.Platform);
    fake.Processes.NetworkResult = false;
    const std::string& at = folder.Path();
    FileSystem& files = RealPlatform().Files;
    ASSERT_TRUE(files.CreateFolder(at + "Update", nullptr));
    ApplyJournal journal;
    journal.Packages = {"P.mxu"};
    journal.Files = {{"VOXA.exe", "~mx1", "~mx2", true, 8},
                     {"Readme.txt", "~mx3", "~mx4", true, 10}};
    journal.Stage = ApplyStage::Committed;
    WriteWholeFile(at + "Update/Apply.journal", EncodeJournal(journal));
    WriteWholeFile(at + "Update/P.mxu", "package");
    WriteWholeFile(at + "VOXA.exe", "new voxa");
    WriteWholeFile(at + "~mx2", "old voxa");
    WriteWholeFile(at + "~mx3", "new readme");
    WriteWholeFile(at + "Readme.txt", "old readme");
    WriteWholeFile(at + "Updater.exe", "updater");
    WriteWholeFile(at + "Update/Updater.tmp", "updater");
    fake.Processes.GivenExecutablePath =
        at + (std::string(parameters).find("-selfreplace") != std::string::npos
                  ? "Update\\Updater.tmp"
                  : "Updater.exe");
    fake.Processes.GivenCommandLine =
        "\"" + fake.Processes.GivenExecutablePath + "\" " + parameters;
    EXPECT_EQ(ExitCodeOf([&] { RunMain(program); }), 0);
    EXPECT_EQ(ReadWholeFile(at + "VOXA.exe"), "new voxa");
    EXPECT_EQ(ReadWholeFile(at + "Readme.txt"), "new readme");
    for (const char* gone :
         {"~mx1", "~mx2", "~mx3", "~mx4", "Update/Apply.journal", "Update/P.mxu"})
      EXPECT_FALSE(FileExists(at + gone)) << gone;
    EXPECT_NE(ReadWholeFile(at + "Update/Updater.log")
                  .find("Completed the interrupted apply of P.mxu (2 files)"),
              std::string::npos);
  }
}

// While another updater holds the installation's lock, every kind of run
// waits 10 s for it, then ends with its line and leaves Update\ as it was:
// no log, no recovery of the other one's apply, no cleaning up.
TEST(UpdateFolderLockTest, ARunLeavesTheFolderOfAnotherUpdaterAlone) {
  for (const char* parameters : {"", "-onlyapply", "-onlycheck", "-selfreplace"}) {
    SCOPED_TRACE(parameters);
    TempFolder folder;
    const std::string& at = folder.Path();
    FileSystem& files = RealPlatform().Files;
    ASSERT_TRUE(files.CreateFolder(at + "Update", nullptr));
    std::unique_ptr<File> other;
    ASSERT_EQ(files.TryLock(at + "Update\\Updater.lock", &other, nullptr), LockOutcome::Taken);
    ApplyJournal journal;
    journal.Packages = {"P.mxu"};
    journal.Files = {{"VOXA.exe", "~mx1", "~mx2"}};
    const std::string journalBytes = EncodeJournal(journal);
    WriteWholeFile(at + "Update/Apply.journal", journalBytes);
    WriteWholeFile(at + "~mx1", "staged");
    WriteWholeFile(at + "Update/Updater.tmp", "copy");

    FakePlatform fake;
    fake.Console.InputClosedWhenEmpty = true;
    const bool replacing = std::string(parameters) == "-selfreplace";
    fake.Processes.GivenExecutablePath = at + (replacing ? "Update\\Updater.tmp" : "Updater.exe");
    fake.Processes.GivenCommandLine =
        "\"" + fake.Processes.GivenExecutablePath + "\" " + parameters;
    Program program(fake.Platform);
    EXPECT_EQ(ExitCodeOf([&] { RunMain(program); }), 0);

    // Polled for 10 s (besides the copy's hand-over second and the prompt's key polls).
    EXPECT_EQ(std::count(fake.Clock.Sleeps.begin(), fake.Clock.Sleeps.end(), 250) * 250, 10000);
    if (replacing) {
      EXPECT_EQ(fake.Console.ErrorBoxes, (Lines{kAnotherUpdaterLine}));
    } else {
      EXPECT_EQ(fake.Console.Lines, (Lines{"", "VOXA Updater v1.00", kAnotherUpdaterLine, "",
                                           "Press enter to end program."}));
    }
    EXPECT_FALSE(FileExists(at + "Update/Updater.log"));
    EXPECT_EQ(ReadWholeFile(at + "Update/Apply.journal"), journalBytes);
    EXPECT_EQ(ReadWholeFile(at + "~mx1"), "staged");
    EXPECT_EQ(ReadWholeFile(at + "Update/Updater.tmp"), "copy");
    EXPECT_TRUE(fake.Processes.Starts.empty());
  }
}

// Without -exitcodes only the closing prompt ends with the check's result; a
// plain exit and a fatal error end with 0 whatever the check found. With it,
// each outcome has its code, and the check's result stays that of a run
// that did its work.
TEST(EndRunTest, TheExitCodeOfEachEnd) {
  const struct {
    RunEnd End;
    int PlainCode;
    int DistinctCode;
  } cases[] = {
      {RunEnd::ClosingPrompt(), 1, 1},
      {RunEnd::Exit(), 0, 0},
      {RunEnd::Fatal("Error: x"), 0, 5},
      {RunEnd::ClosingPrompt(RunOutcome::EveryServerFailed), 1, 2},
      {RunEnd::ClosingPrompt(RunOutcome::DownloadFailed), 1, 3},
      {RunEnd::ClosingPrompt(RunOutcome::ApplyFailed), 1, 4},
      {RunEnd::ClosingPrompt(RunOutcome::FatalError), 1, 5},
      {RunEnd::Exit(RunOutcome::FatalError), 0, 5},
      {RunEnd::Exit(RunOutcome::HandedOver), 0, 6},
  };
  for (const auto& c : cases) {
    for (const bool distinct : {false, true}) {
      FakePlatform fake;
      Program program(fake.Platform);
      program.Settings.AskMode = AskModeSetting::DontAsk;
      program.Settings.ExitCodes = distinct;
      program.CheckResult = 1;
      EXPECT_EQ(ExitCodeOf([&] { EndRun(program, c.End); }),
                distinct ? c.DistinctCode : c.PlainCode)
          << static_cast<int>(c.End.Outcome) << (distinct ? " -exitcodes" : "");
    }
  }
}

TEST(GetProgramFolderTest, KeepsTheTextUpToTheLastSeparator) {
  struct Case {
    const char* Executable;
    const char* Folder;
  };
  const Case cases[] = {
      {"C:\\Program Files\\VOXA\\Updater.exe", "C:\\Program Files\\VOXA\\"},
      {"  C:\\App\\Updater.exe  ", "C:\\App\\"},
      {"/opt/voxa app/Updater.exe", "/opt/voxa app/"},
      {"C:\\App/sub\\Updater.exe", "C:\\App/sub\\"},
      {"Updater.exe", ""},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    fake.Processes.GivenExecutablePath = c.Executable;
    EXPECT_EQ(GetProgramFolder(fake.Processes), c.Folder) << c.Executable;
  }
}

TEST(LaunchProgramTest, QuotesTheFileUnlessItIsQuotedAlready) {
  FakePlatform fake;
  EXPECT_TRUE(
      LaunchProgram(fake.Processes, "C:\\My App\\VOXA.exe", "-au", "C:\\My App\\", nullptr));
  EXPECT_TRUE(LaunchProgram(fake.Processes, "\"C:\\x.exe\"", "", "", nullptr));
  fake.Processes.StartResult = false;
  std::string cause;
  EXPECT_FALSE(LaunchProgram(fake.Processes, "C:\\y.exe", "-a -b", "", &cause));
  EXPECT_EQ(cause, "fake start refused");
  ASSERT_EQ(fake.Processes.Starts.size(), 3u);
  EXPECT_EQ(fake.Processes.Starts[0].CommandLine, "\"C:\\My App\\VOXA.exe\" -au");
  EXPECT_EQ(fake.Processes.Starts[1].CommandLine, "\"C:\\x.exe\"");
  EXPECT_EQ(fake.Processes.Starts[2].CommandLine, "\"C:\\y.exe\" -a -b");
}

}  // namespace
}  // namespace updater
