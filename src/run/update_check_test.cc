// The update check, the downloads and the self-update over a fake web and a
// real program folder, with packages made by the package writer.
#include "run/update_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "packages/apply_updates.h"
#include "packages/package_test_util.h"
#include "run/check_test_util.h"
#include "run/console_io.h"
#include "run/run_main.h"
#include "run/self_update.h"
#include "support/fake_platform.h"
#include "support/fake_web.h"
#include "support/temp_folder.h"
#include "transfer/download_updates.h"

namespace updater {
namespace {

using testing::ExitCodeOf;
using testing::FakePlatform;
using testing::FileExists;
using testing::InListOrder;
using testing::PackageBytes;
using testing::ReadWholeFile;
using testing::TempFolder;
using testing::WriteWholeFile;
using Lines = std::vector<std::string>;

ConsoleKey Key(const char* text) {
  ConsoleKey key;
  key.Text = text;
  return key;
}

class UpdateCheckTest : public testing::CheckFixture {
 protected:
  // A good server at `base` offering `catalogue`.
  void ServeGoodServer(const std::string& base, const std::string& catalogue) {
    web_.Serve(base + "UpdateInfo.txt", "ok");
    web_.Serve(base + "UpdateServer.lst", "http://fresh.test/\r\n");
    web_.Serve(base + "VersionInfo.txt", catalogue);
  }

  // Runs the full check and, when its outcome ends the run, ends it as the
  // run sequence does: the exit code, or -1 when the run goes on.
  int RunFull() {
    session_.Choice = InListOrder();
    outcome_ = RunUpdateCheck(settings_, services_, session_);
    switch (outcome_) {
      case CheckOutcome::Completed:
        return -1;
      case CheckOutcome::Declined:
      case CheckOutcome::ServersExhausted:
        return ExitCodeOf([&] { EndProgram(settings_, services_, 0); });
      case CheckOutcome::HandedOver:
        return ExitCodeOf([&] { ExitProgram(services_); });
      case CheckOutcome::Offered:  // only a -onlycheck run offers
        break;
    }
    return -2;
  }

  int RunCheck() {
    session_.Choice = InListOrder();
    return RunCheckOnly(settings_, services_, session_) == CheckOutcome::Offered ? 1 : 0;
  }

  const Lines& Printed() const { return fake_.Console.Lines; }
  bool Printed(const std::string& line) const {
    return std::find(Printed().begin(), Printed().end(), line) != Printed().end();
  }

  CheckOutcome outcome_ = CheckOutcome::Completed;
};

TEST_F(UpdateCheckTest, TheRoadOfOneRun) {
  session_.ServerList = {"http://a.test/voxa/"};
  ServeGoodServer("http://a.test/voxa/", "updater Updater.mxu 100\r\nVOXA   voxa105.mxu   105\r\n");
  web_.Serve("http://a.test/voxa/voxa105.mxu",
             PackageBytes({{"VOXA.exe", "new main program"}, {"Data\\Maps\\Forest.dat", "trees"}}));
  WriteWholeFile(At("VOXA.exe"), "old main program, longer than the new one");
  fake_.Console.Keys = {Key("x"), Key("y")};

  EXPECT_EQ(RunFull(), -1);
  const std::string folder = folder_.Path();
  EXPECT_EQ(Printed(), (Lines{"",
                              "Connecting to update server... : http://a.test/voxa/",
                              "Downloading server list...",
                              "Checking for new versions...",
                              "",
                              "Old Version | New Version | Name",
                              "",
                              "1.00          1.05          VOXA",
                              "",
                              "1 updates available.",
                              "Do you want to update? (y/n)",
                              "",
                              "Downloading updates...",
                              "Downloading... : VOXA",
                              "",
                              "Applying updates...",
                              "Decompressing... : VOXA.exe",
                              "Creating directory... : " + folder + "Data\\",
                              "Creating directory... : " + folder + "Data\\Maps\\",
                              "Decompressing... : Data\\Maps\\Forest.dat"}));
  EXPECT_EQ(ReadWholeFile(At("VOXA.exe")), "new main program");
  EXPECT_EQ(ReadWholeFile(At("Data\\Maps\\Forest.dat")), "trees");
  EXPECT_FALSE(FileExists(At("Update\\voxa105.mxu")));
  EXPECT_EQ(ReadWholeFile(At("UpdateServer.lst")), "http://fresh.test/\r\n");
  EXPECT_EQ(session_.Server, "http://a.test/voxa/");
}

TEST_F(UpdateCheckTest, AnsweringNoEndsTheRunWithoutDownloading) {
  session_.ServerList = {"http://a.test/"};
  ServeGoodServer("http://a.test/", "VOXA v.mxu 105\r\n");
  fake_.Console.Keys = {Key("N")};
  fake_.Console.InputClosedWhenEmpty = true;  // lets the closing prompt end
  EXPECT_EQ(RunFull(), 0);
  EXPECT_EQ(Printed().back(), "Press enter to end program.");
  EXPECT_FALSE(Printed("Downloading updates..."));
  EXPECT_EQ(web_.Requested.size(), 3u);
}

TEST_F(UpdateCheckTest, AClosedInputAnswersNo) {
  session_.ServerList = {"http://a.test/"};
  ServeGoodServer("http://a.test/", "VOXA v.mxu 105\r\n");
  fake_.Console.InputClosedWhenEmpty = true;
  EXPECT_EQ(RunFull(), 0);
  EXPECT_FALSE(Printed("Downloading updates..."));
}

TEST_F(UpdateCheckTest, FailingServersAreLeftForTheNextOne) {
  settings_.AskMode = AskModeSetting::DontAsk;
  session_.Server = "http://dead.test/";
  web_.Unreachable("dead.test");
  session_.ServerList = {"http://missing.test/", "http://gone.test/", "http://busy.test/",
                         "http://broken.test/", "http://good.test/"};
  web_.Serve("http://gone.test/UpdateInfo.txt", "NoUpdates");
  web_.Serve("http://busy.test/UpdateInfo.txt", "maintenance");
  ServeGoodServer("http://broken.test/", "VOXA v.mxu 105\n");
  ServeGoodServer("http://good.test/", "VOXA v.mxu 100\r\n");

  EXPECT_EQ(RunFull(), -1);
  Lines errors;
  for (const std::string& line : Printed())
    if (line.rfind("Error: ", 0) == 0 || line.rfind("Server ", 0) == 0) errors.push_back(line);
  EXPECT_EQ(errors,
            (Lines{"Error: Error sending the HTTP request to the server.",
                   "Error: HTTP status code = 404", "Server does not offer updates anymore.",
                   "Server is currently under maintenance.",
                   "Error: Corrupted version infos on server!"}));
  EXPECT_EQ(session_.Server, "http://good.test/");
  EXPECT_EQ(Printed().back(), "0 updates available.");
}

TEST_F(UpdateCheckTest, EveryServerFailingEndsWithTheThreeLines) {
  settings_.AskMode = AskModeSetting::DontAsk;
  session_.ServerList = {"http://a.test/"};
  const Lines closing = {"", "Tried all servers of the update server list.", "Update failed!"};

  EXPECT_EQ(RunFull(), 0);
  // The list entry, then the built-in default server.
  EXPECT_EQ(std::count_if(Printed().begin(), Printed().end(),
                          [](const std::string& line) {
                            return line.rfind("Connecting to update server... : ", 0) == 0;
                          }),
            2);
  Lines ending(Printed().end() - 5, Printed().end());
  EXPECT_EQ(ending, (Lines{"", "Tried all servers of the update server list.", "Update failed!", "",
                           "Press enter to end program."}));

  fake_.Console.Lines.clear();
  session_.ServerList = {"http://a.test/"};
  EXPECT_EQ(RunCheck(), 0);
  Lines checkEnding(Printed().end() - 3, Printed().end());
  EXPECT_EQ(checkEnding, closing);
}

TEST_F(UpdateCheckTest, CheckOnlyReportsWhatIsOfferedWithoutChangingAnything) {
  session_.ServerList = {"http://a.test/"};
  WriteWholeFile(At("UpdateServer.lst"), "http://a.test/\r\n");

  ServeGoodServer("http://a.test/", "VOXA v.mxu 100\r\n");
  EXPECT_EQ(RunCheck(), 0);
  EXPECT_FALSE(Printed("Downloading server list..."));
  EXPECT_EQ(Printed().back(), "0 updates available.");

  session_.ServerList = {"http://a.test/"};
  settings_.Force = true;  // takes the entry that is not newer
  EXPECT_EQ(RunCheck(), 1);
  EXPECT_EQ(Printed().back(), "1 updates available.");

  session_.ServerList = {"http://a.test/"};
  fake_.Console.Lines.clear();
  ServeGoodServer("http://a.test/", "Updater u.mxu 101\r\nVOXA v.mxu 105\r\n");
  EXPECT_EQ(RunCheck(), 1);
  EXPECT_EQ(Printed(), (Lines{"", "Connecting to update server... : http://a.test/",
                              "Checking for new versions...", "", "New Updater version on server.",
                              "Installed version: 1.00", "New version      : 1.01", ""}));
  EXPECT_EQ(ReadWholeFile(At("UpdateServer.lst")), "http://a.test/\r\n");
  EXPECT_TRUE(fake_.Console.KeyPolls == 0);
}

TEST_F(UpdateCheckTest, AStagedLineWaitsForTheInstallationsKeptShareUnlessForced) {
  const std::string numberFile = At("Update\\Rollout.number");
  const int64_t start = fake_.Clock.UnixMilliseconds() / 1000;
  constexpr uint64_t kDayMilliseconds = 86400000;
  ServeGoodServer("http://a.test/", "VOXA v.mxu 105 rollout=" + std::to_string(start) + "/10\r\n");
  const struct {
    const char* Kept;  // the number file before the run; nullptr: none
    uint64_t Day;      // days since the rollout started
    bool Force;
    bool Offered;
    const char* KeptAfter;  // nullptr: a new number, drawn and kept
  } cases[] = {
      {"8000000000000000\r\n", 4, false, false, "8000000000000000\r\n"},  // due at day 5
      {"8000000000000000\r\n", 5, false, true, "8000000000000000\r\n"},
      {"8000000000000000\r\n", 0, true, true, "8000000000000000\r\n"},
      {"FFFFFFFFFFFFFFFF", 9, true, true, "FFFFFFFFFFFFFFFF"},
      {"0000000000000000", 0, false, true, "0000000000000000"},
      {"not a number\r\n", 10, false, true, nullptr},
      {nullptr, 10, false, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Kept ? c.Kept : "(none)") + " day " + std::to_string(c.Day));
    if (c.Kept) WriteWholeFile(numberFile, c.Kept);
    if (!c.Kept && FileExists(numberFile)) {
      ASSERT_TRUE(RealPlatform().Files.Delete(numberFile, nullptr));
    }
    fake_.Clock.Now = c.Day * kDayMilliseconds;
    settings_.Force = c.Force;
    session_ = CheckSession();
    session_.Installed.Main = 100;
    session_.ServerList = {"http://a.test/"};
    EXPECT_EQ(RunCheck(), c.Offered ? 1 : 0);
    EXPECT_EQ(Printed().back(), c.Offered ? "1 updates available." : "0 updates available.");
    const std::string kept = ReadWholeFile(numberFile);
    if (c.KeptAfter) {
      EXPECT_EQ(kept, c.KeptAfter);
      continue;
    }
    // A new number is kept, and the next run takes the same one.
    ASSERT_EQ(kept.size(), 18u);
    EXPECT_EQ(kept.substr(16), "\r\n");
    session_ = CheckSession();
    session_.ServerList = {"http://a.test/"};
    static_cast<void>(RunCheck());  // only the number it keeps counts here
    EXPECT_EQ(ReadWholeFile(numberFile), kept);
  }

  // Without an update folder the number is drawn for the run alone.
  ASSERT_TRUE(RealPlatform().Files.Delete(numberFile, nullptr));
  ASSERT_TRUE(RealPlatform().Files.RemoveFolder(services_.UpdateFolder(), nullptr));
  session_ = CheckSession();
  session_.ServerList = {"http://a.test/"};
  EXPECT_EQ(RunCheck(), 1);
  EXPECT_FALSE(RealPlatform().Files.IsFolder(services_.UpdateFolder()));
}

TEST_F(UpdateCheckTest, TwoNewerEntriesAreDownloadedInCatalogueOrder) {
  settings_.AskMode = AskModeSetting::DontAsk;
  settings_.OnlyDownload = true;
  session_.ServerList = {"http://a.test/"};
  ServeGoodServer("http://a.test/",
                  "voxa first.mxu 101\r\nother x.mxu 900\r\nVoXa second.mxu 102\r\n");
  web_.Serve("http://a.test/first.mxu", PackageBytes({{"a.txt", "1"}}));
  web_.Serve("http://a.test/second.mxu", PackageBytes({{"b.txt", "2"}}));
  WriteWholeFile(At("Update\\stale.MXU"), "left from an earlier run");
  WriteWholeFile(At("Update\\notes.txt"), "kept");

  EXPECT_EQ(RunFull(), -1);
  EXPECT_TRUE(Printed("1.00          1.01          voxa"));
  EXPECT_TRUE(Printed("1.00          1.02          VoXa"));
  EXPECT_TRUE(Printed("2 updates available."));
  EXPECT_EQ(web_.Requested,
            (Lines{"a.test/UpdateInfo.txt", "a.test/UpdateServer.lst", "a.test/VersionInfo.txt",
                   "a.test/first.mxu", "a.test/second.mxu"}));
  // Downloaded only: the packages wait in the update folder.
  EXPECT_TRUE(FileExists(At("Update\\first.mxu")));
  EXPECT_TRUE(FileExists(At("Update\\second.mxu")));
  EXPECT_FALSE(FileExists(At("Update\\stale.MXU")));
  EXPECT_TRUE(FileExists(At("Update\\notes.txt")));
  EXPECT_FALSE(FileExists(At("a.txt")));
}

TEST_F(UpdateCheckTest, AFailedDownloadOrApplyMovesOnToTheNextServer) {
  settings_.AskMode = AskModeSetting::DontAsk;
  session_.ServerList = {"http://nopackage.test/", "http://badpackage.test/", "http://good.test/"};
  ServeGoodServer("http://nopackage.test/", "VOXA v.mxu 105\r\n");
  ServeGoodServer("http://badpackage.test/", "VOXA v.mxu 105\r\n");
  web_.Serve("http://badpackage.test/v.mxu", PackageBytes({{"..\\escape.txt", "x"}}));
  ServeGoodServer("http://good.test/", "VOXA v.mxu 105\r\n");
  web_.Serve("http://good.test/v.mxu", PackageBytes({{"ok.txt", "fine"}}));

  EXPECT_EQ(RunFull(), -1);
  EXPECT_TRUE(Printed("Error: HTTP status code = 404"));
  EXPECT_TRUE(Printed("Error: Failed to write file to disk!"));
  EXPECT_EQ(ReadWholeFile(At("ok.txt")), "fine");
  EXPECT_EQ(session_.Server, "http://good.test/");
}

TEST_F(UpdateCheckTest, APackageNameThatLeavesTheUpdateFolderIsRefused) {
  settings_.AskMode = AskModeSetting::DontAsk;
  session_.ServerList = {"http://a.test/"};
  ServeGoodServer("http://a.test/", "VOXA ..\\..\\Updater.exe 105\r\n");
  EXPECT_EQ(RunFull(), 0);
  EXPECT_TRUE(Printed("Error: Invalid package file name: ..\\..\\Updater.exe"));
  // Nothing was fetched for it; the check went on to the default server.
  EXPECT_EQ(web_.Requested,
            (Lines{"a.test/UpdateInfo.txt", "a.test/UpdateServer.lst", "a.test/VersionInfo.txt",
                   "updates.example.com/voxa/update/UpdateInfo.txt"}));
}

TEST_F(UpdateCheckTest, ANewerUpdaterIsFetchedUnpackedAndStartedWithTheOptions) {
  settings_.AskMode = AskModeSetting::DontAsk;
  settings_.RunAfterUpdate = true;
  settings_.OnlyCheck = true;  // never handed on
  session_.ServerList = {"http://a.test/"};
  ServeGoodServer("http://a.test/", "VOXA v.mxu 105\r\nupdater files/new-updater.mxu 101\r\n");
  web_.Serve("http://a.test/files/new-updater.mxu", PackageBytes({{"Updater.exe", "#!new"}}));

  EXPECT_EQ(RunFull(), 0);
  Lines ending(Printed().end() - 4, Printed().end());
  EXPECT_EQ(ending, (Lines{"", "Downloading Updater...", "Decompressing Updater...",
                           "Running new Updater..."}));
  EXPECT_EQ(ReadWholeFile(At("Update\\Updater.tmp")), "#!new");
  EXPECT_FALSE(FileExists(At("Update\\Updater.mxu")));
  ASSERT_EQ(fake_.Processes.Starts.size(), 1u);
  EXPECT_EQ(fake_.Processes.Starts[0].CommandLine,
            "\"" + folder_.Path() + "Update\\Updater.tmp\" -da -sr -raa -svr http://a.test/");
  EXPECT_EQ(fake_.Processes.Starts[0].WorkingFolder, folder_.Path());
}

// A new updater that cannot be made executable is not started, and the
// failure says why; the check goes on as after any failed self-update.
TEST_F(UpdateCheckTest, ANewUpdaterThatCannotBeMadeExecutableIsNotStarted) {
  struct NoExecutables : testing::ForwardingFileSystem {
    bool MakeExecutable(const std::string&, std::string* cause) override {
      *cause = "chmod refused by the test";
      return false;
    }
  } files;
  Platform platform{fake_.Console, files, fake_.Processes, fake_.Clock, fake_.Versions, web_};
  Program program(platform);
  program.Services.ProgramFolder = services_.ProgramFolder;
  program.Settings.AskMode = AskModeSetting::DontAsk;
  program.Settings.OnlyCheck = true;  // never handed on
  program.Services.Log.Open(program.Services.UpdateFolder());
  session_.ServerList = {"http://a.test/"};
  ServeGoodServer("http://a.test/", "updater Updater.mxu 101\r\n");
  web_.Serve("http://a.test/Updater.mxu", PackageBytes({{"Updater.exe", "#!new"}}));

  static_cast<void>(RunUpdateCheck(program.Settings, program.Services, session_));
  EXPECT_TRUE(Printed("Error: Failed to run new Updater."));
  EXPECT_FALSE(Printed("Running new Updater..."));
  EXPECT_TRUE(fake_.Processes.Starts.empty());
  EXPECT_NE(ReadWholeFile(At("Update\\Updater.log"))
                .find("Error: Failed to run new Updater. (chmod refused by the test)"),
            std::string::npos);
}

// A password in the server's URL is masked on the screen, but the new
// updater gets the server as it is.
TEST_F(UpdateCheckTest, APasswordInTheServerURLIsShownMaskedAndHandedOnWhole) {
  settings_.AskMode = AskModeSetting::DontAsk;
  settings_.OnlyCheck = true;  // never handed on
  session_.Server = "http://voxa:s3cret@a.test/";
  ServeGoodServer("http://a.test/", "updater Updater.mxu 101\r\n");
  web_.Serve("http://a.test/Updater.mxu", PackageBytes({{"Updater.exe", "#!new"}}));

  EXPECT_EQ(RunFull(), 0);
  EXPECT_TRUE(Printed("Connecting to update server... : http://voxa:***@a.test/"));
  for (const std::string& line : Printed()) EXPECT_EQ(line.find("s3cret"), std::string::npos);
  ASSERT_EQ(fake_.Processes.Starts.size(), 1u);
  EXPECT_NE(fake_.Processes.Starts[0].CommandLine.find(" -svr http://voxa:s3cret@a.test/"),
            std::string::npos)
      << fake_.Processes.Starts[0].CommandLine;
}

TEST_F(UpdateCheckTest, AFailedSelfUpdateSkipsThatServersTable) {
  settings_.AskMode = AskModeSetting::DontAsk;
  session_.ServerList = {"http://a.test/", "http://b.test/"};
  ServeGoodServer("http://a.test/", "updater u.mxu 101\r\nVOXA v.mxu 105\r\n");
  web_.Serve("http://a.test/u.mxu", PackageBytes({{"updater.exe", "wrong letter case"}}));
  ServeGoodServer("http://b.test/", "VOXA v.mxu 100\r\n");

  EXPECT_EQ(RunFull(), -1);
  EXPECT_TRUE(Printed("Error: Failed to decompress file!"));
  EXPECT_EQ(std::count(Printed().begin(), Printed().end(), "Old Version | New Version | Name"), 1);
  EXPECT_EQ(session_.Server, "http://b.test/");
  // The failed package is closed, so it cannot leak into a later apply.
  EXPECT_TRUE(RealPlatform().Files.Delete(At("Update\\Updater.mxu"), nullptr));
}

TEST_F(UpdateCheckTest, TheSameUpdaterOfferedAfterReplacementIsReportedNotReplacedAgain) {
  settings_.AskMode = AskModeSetting::DontAsk;
  session_.StartedAfterReplacement = true;
  session_.ServerList = {"http://a.test/"};
  ServeGoodServer("http://a.test/", "updater u.mxu 101\r\nVOXA v.mxu 100\r\n");
  EXPECT_EQ(RunFull(), -1);
  EXPECT_TRUE(
      Printed("Error: The new Updater does not have the version 1.01 offered on the server."));
  EXPECT_TRUE(Printed("0 updates available."));
  EXPECT_TRUE(fake_.Processes.Starts.empty());
}

// An order that cannot be recorded fails the attempt with its line: applied
// in another order, an older package would win over a newer one.
TEST_F(UpdateCheckTest, AnOrderThatCannotBeRecordedAppliesNothing) {
  settings_.AskMode = AskModeSetting::DontAsk;
  session_.Installed.Main = 0;
  session_.ServerList = {"http://a.test/"};
  ServeGoodServer("http://a.test/", "VOXA z-full.mxu 100\r\nVOXA a-change.mxu 105\r\n");
  web_.Serve("http://a.test/z-full.mxu", PackageBytes({{"A.txt", "full"}}));
  web_.Serve("http://a.test/a-change.mxu", PackageBytes({{"A.txt", "change"}}));
  // A folder where the order goes: the new order cannot take its place.
  ASSERT_TRUE(RealPlatform().Files.CreateFolder(At("Update\\Packages.order"), nullptr));
  services_.Log.Open(services_.UpdateFolder());
  EXPECT_EQ(RunFull(), 0);
  EXPECT_TRUE(Printed("Error: Failed to write file to disk!"));
  EXPECT_TRUE(Printed("Update failed!"));
  EXPECT_FALSE(FileExists(At("A.txt")));
  EXPECT_NE(
      ReadWholeFile(At("Update\\Updater.log")).find("Cannot record the order of the packages: "),
      std::string::npos);
}

// A chain of packages (a full one, then a change since it) applies in the
// catalogue's order, also in a later -onlyapply run, whatever the names; a
// package without a recorded place goes last.
TEST_F(UpdateCheckTest, PackagesApplyInCatalogueOrder) {
  settings_.AskMode = AskModeSetting::DontAsk;
  settings_.OnlyDownload = true;
  session_.Installed.Main = 0;
  session_.ServerList = {"http://a.test/"};
  ServeGoodServer("http://a.test/", "VOXA z-full.mxu 100\r\nVOXA a-change.mxu 105\r\n");
  web_.Serve("http://a.test/z-full.mxu", PackageBytes({{"A.txt", "full"}, {"B.txt", "base"}}));
  web_.Serve("http://a.test/a-change.mxu", PackageBytes({{"A.txt", "change"}}));
  EXPECT_EQ(RunFull(), -1);
  EXPECT_EQ(ReadWholeFile(At("Update\\Packages.order")), "z-full.mxu\r\na-change.mxu\r\n");

  // A package that no download recorded, first by name.
  WriteWholeFile(At("Update\\0-extra.mxu"), PackageBytes({{"C.txt", "extra"}, {"B.txt", "extra"}}));
  EXPECT_TRUE(ApplyUpdates(services_.Packages, services_.ProgramFolder));
  EXPECT_EQ(ReadWholeFile(At("A.txt")), "change");
  EXPECT_EQ(ReadWholeFile(At("B.txt")), "extra");
  EXPECT_FALSE(FileExists(At("Update\\Packages.order")));
  EXPECT_EQ(
      std::vector<std::string>(Printed().end() - 5, Printed().end()),
      (Lines{"Decompressing... : A.txt", "Decompressing... : B.txt", "Decompressing... : A.txt",
             "Decompressing... : C.txt", "Decompressing... : B.txt"}));
}

// A delta of version 1.10 over 1.05 that cannot apply (made from another
// file than the installed one, or not a package at all) is dropped, and the
// same run fetches the full package of 1.10 from the same server and
// applies it; without a full line, or without deltas in the catalogue,
// nothing falls back.
TEST_F(UpdateCheckTest, ADeltaThatCannotApplyFallsBackToTheFullPackageOfItsVersion) {
  TempFolder scratch;
  WriteWholeFile(scratch.Path() + "doc", "doc 1.05");
  std::string error;
  ASSERT_TRUE(WritePackage(
      scratch.Path() + "d.mxu",
      {{"Doc.txt", 1, PackageMethod::Patch, {{0, "", "doc 1.10", scratch.Path() + "doc"}}}}, {},
      &error))
      << error;
  const std::string delta = ReadWholeFile(scratch.Path() + "d.mxu");
  // The full package holds more than the delta: bytes that do not compress.
  std::string noise(4096, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string full =
      PackageBytes({{"Doc.txt", "doc 1.10"}, {"Full.txt", "full"}, {"Noise.bin", noise}});
  const auto line = [](const std::string& name, const std::string& bytes, const char* more) {
    return "VOXA " + name + " 110 size=" + std::to_string(bytes.size()) + more + "\r\n";
  };
  const struct {
    const char* What;
    std::string Installed;  // Doc.txt
    std::string Delta;      // what the server sends as d110.mxu
    std::string Catalogue;
    bool FallsBack;
    std::string Doc;  // after the run
  } cases[] = {
      {"the delta applies", "doc 1.05", delta,
       line("f110.mxu", full, "") + line("d110.mxu", delta, " from=105"), false, "doc 1.10"},
      {"a file changed by hand", "doc by hand", delta,
       line("f110.mxu", full, "") + line("d110.mxu", delta, " from=105"), true, "doc 1.10"},
      {"a delta that is no package", "doc 1.05", "not a package",
       line("f110.mxu", full, "") + line("d110.mxu", "not a package", " from=105"), true,
       "doc 1.10"},
      {"no full line", "doc by hand", delta, line("d110.mxu", delta, " from=105"), false,
       "doc by hand"},
      {"no deltas in the catalogue", "doc by hand", delta, line("d110.mxu", delta, ""), false,
       "doc by hand"},
  };
  settings_.AskMode = AskModeSetting::DontAsk;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string base = "http://" + std::to_string(&c - cases) + ".test/";
    ServeGoodServer(base, c.Catalogue);
    web_.Serve(base + "d110.mxu", c.Delta);
    web_.Serve(base + "f110.mxu", full);
    WriteWholeFile(At("Doc.txt"), c.Installed);
    if (FileExists(At("Full.txt"))) {
      ASSERT_TRUE(fake_.Platform.Files.Delete(At("Full.txt"), nullptr));
    }
    web_.Requested.clear();
    session_.ServerList = {base};
    session_.Server.clear();
    session_.Installed.Main = 105;
    RunFull();
    EXPECT_EQ(ReadWholeFile(At("Doc.txt")), c.Doc);
    EXPECT_EQ(FileExists(At("Full.txt")), c.FallsBack);
    EXPECT_EQ(std::count(web_.Requested.begin(), web_.Requested.end(), base.substr(7) + "f110.mxu"),
              c.FallsBack ? 1 : 0);
    EXPECT_FALSE(FileExists(At("Update\\f110.mxu")));
    // Whichever of them the run left goes before the next case.
    for (const char* left : {"Update\\d110.mxu", "Update\\Packages.order"})
      if (FileExists(At(left))) {
        ASSERT_TRUE(fake_.Platform.Files.Delete(At(left), nullptr));
      }
  }
}

TEST(ApplyOrderTest, RecordedNamesFirstThenTheOthersByName) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(ApplyOrder({"b.mxu", "A.mxu", "c.mxu", "x.mxu"}, {"c.mxu", "gone.mxu", "a.mxu"}),
            (Names{"c.mxu", "A.mxu", "b.mxu", "x.mxu"}));
  EXPECT_EQ(ApplyOrder({"b.mxu", "a.mxu"}, {}), (Names{"a.mxu", "b.mxu"}));
}

// What a hand-over leaves in the program folder, and whether this run is the
// updater it put in place. Only then does the guard against an endless
// hand-over arm; any other leftover is removed and a due self-update goes on.
TEST_F(UpdateCheckTest, OnlyTheCopyThatReplacedThisProgramArmsTheLoopGuard) {
  settings_.AskMode = AskModeSetting::DontAsk;
  WriteWholeFile(At("Updater.exe"), "the running updater");
  const struct {
    const char* Name;
    std::function<void()> Leave;
    bool FollowsReplacement;
  } cases[] = {
      {"the copy of this program that the replacement step just put in place",
       [&] {
         WriteWholeFile(At("Update\\Updater.tmp"), "the running updater");
         WriteWholeFile(At("Update\\Updater.replaced"), "");
       },
       true},
      {"a copy of this program left by an earlier hand-over",
       [&] { WriteWholeFile(At("Update\\Updater.tmp"), "the running updater"); }, false},
      {"an older copy", [&] { WriteWholeFile(At("Update\\Updater.tmp"), "an older updater"); },
       false},
      {"a folder of that name",
       [&] {
         EXPECT_TRUE(RealPlatform().Files.CreateFolder(At("Update\\Updater.tmp"), nullptr));
         WriteWholeFile(At("Update\\Updater.tmp\\file"), "x");
       },
       false},
      {"an unfinished replacement and unpacking",
       [&] {
         WriteWholeFile(At("Updater.new"), "half a program");
         WriteWholeFile(At("Update\\~mx1"), "half a copy");
         WriteWholeFile(At("Update\\~mx7"), "half another copy");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Leave();
    EXPECT_EQ(ClearHandOverLeftovers(services_), c.FollowsReplacement);
    for (const char* left : {"Update\\Updater.tmp", "Updater.new", "Update\\~mx1", "Update\\~mx7",
                             "Update\\Updater.replaced"})
      EXPECT_FALSE(FileExists(At(left))) << left;
    EXPECT_TRUE(FileExists(At("Updater.exe")));
  }

  // A stale copy leaves the guard unarmed: the offered updater is fetched.
  session_.StartedAfterReplacement = false;
  session_.ServerList = {"http://a.test/"};
  ServeGoodServer("http://a.test/", "updater u.mxu 101\r\nVOXA v.mxu 100\r\n");
  web_.Serve("http://a.test/u.mxu", PackageBytes({{"Updater.exe", "#!newer"}}));
  EXPECT_EQ(RunFull(), 0);
  EXPECT_EQ(outcome_, CheckOutcome::HandedOver);
  EXPECT_EQ(ReadWholeFile(At("Update\\Updater.tmp")), "#!newer");
  EXPECT_FALSE(
      Printed("Error: The new Updater does not have the version 1.01 offered on the server."));
}

// The copy of the next updater waiting in Update\, started from there, with
// the old Updater.exe in the program folder.
class ReplaceUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(files_.CreateFolder(folder_.Path() + "Update", nullptr));
    WriteWholeFile(folder_.Path() + "Updater.exe", "old");
    WriteWholeFile(folder_.Path() + "Update/Updater.tmp", "new");
    services_.ProgramFolder = folder_.Path() + "Update\\";
  }

  // Runs the replacement step as program_ would, over `files`; the exit code.
  int ReplaceOver(FileSystem& files) {
    Platform platform{fake_.Console, files,          fake_.Processes,
                      fake_.Clock,   fake_.Versions, fake_.Platform.Internet};
    Program program(platform);
    program.Services.ProgramFolder = services_.ProgramFolder;
    return ExitCodeOf([&] { EndRun(program, ReplaceUpdater(program.Settings, program.Services)); });
  }

  TempFolder folder_;
  FileSystem& files_ = RealPlatform().Files;
  FakePlatform fake_;
  Program program_{fake_.Platform};
  RunSettings& settings_ = program_.Settings;
  RunServices& services_ = program_.Services;
};

TEST_F(ReplaceUpdaterTest, PutsTheCopyInPlaceAndStartsItWithoutSelfReplace) {
  settings_.AskMode = AskModeSetting::DontAsk;
  settings_.SelfReplace = true;
  settings_.Server = "http://a.test/";

  EXPECT_EQ(ExitCodeOf([&] { EndRun(program_, ReplaceUpdater(settings_, services_)); }), 0);
  EXPECT_EQ(fake_.Clock.Sleeps, (std::vector<int>{1000}));
  EXPECT_EQ(ReadWholeFile(folder_.Path() + "Updater.exe"), "new");
  EXPECT_FALSE(FileExists(folder_.Path() + "Updater.new"));
  // The mark for the started updater, which arms its loop guard.
  EXPECT_TRUE(FileExists(folder_.Path() + "Update/Updater.replaced"));
  ASSERT_EQ(fake_.Processes.Starts.size(), 1u);
  EXPECT_EQ(fake_.Processes.Starts[0].CommandLine,
            "\"" + folder_.Path() + "Updater.exe\" -da -svr http://a.test/");
  EXPECT_TRUE(fake_.Console.ErrorBoxes.empty());
}

// The real file system, recording the syncs and moves of the replacement.
class SyncRecordingFileSystem : public testing::ForwardingFileSystem {
 public:
  bool SyncFiles(const std::vector<std::string>& paths, std::string* cause) override {
    for (const std::string& path : paths) Calls.push_back("SyncFiles " + path);
    return real_.SyncFiles(paths, cause);
  }
  bool Replace(const std::string& from, const std::string& to, std::string* cause) override {
    Calls.push_back("Replace " + from + " -> " + to);
    return real_.Replace(from, to, cause);
  }
  Lines Calls;
};

// A power loss after the move must find a whole new program: the staged copy
// reaches the disk, with its name, before it takes Updater.exe's place.
TEST_F(ReplaceUpdaterTest, TheNewProgramIsOnTheDiskBeforeItTakesThePlace) {
  SyncRecordingFileSystem files;
  EXPECT_EQ(ReplaceOver(files), 0);
  EXPECT_EQ(ReadWholeFile(folder_.Path() + "Updater.exe"), "new");
  const std::string staged = folder_.Path() + "Updater.new";
  // (The mark for the started updater follows.)
  ASSERT_GE(files.Calls.size(), 2u);
  EXPECT_EQ(Lines(files.Calls.begin(), files.Calls.begin() + 2),
            (Lines{"SyncFiles " + staged,
                   "Replace " + staged + " -> " + folder_.Path() + "Updater.exe"}));
}

// A new program that cannot be made executable never takes Updater.exe's
// place: the old one stays and runs no copy that cannot start.
TEST_F(ReplaceUpdaterTest, ANewProgramThatCannotBeMadeExecutableIsNotPutInPlace) {
  struct NoExecutables : testing::ForwardingFileSystem {
    bool MakeExecutable(const std::string&, std::string* cause) override {
      *cause = "chmod refused by the test";
      return false;
    }
  } files;
  EXPECT_EQ(ReplaceOver(files), 0);
  EXPECT_EQ(fake_.Console.ErrorBoxes, (Lines{"Error: Failed to copy Updater.tmp."}));
  EXPECT_EQ(ReadWholeFile(folder_.Path() + "Updater.exe"), "old");
  EXPECT_FALSE(FileExists(folder_.Path() + "Updater.new"));
  EXPECT_TRUE(fake_.Processes.Starts.empty());
  EXPECT_NE(ReadWholeFile(folder_.Path() + "Update/Updater.log")
                .find("Cannot make Updater.new executable: chmod refused by the test"),
            std::string::npos);
}

TEST_F(ReplaceUpdaterTest, RefusesToRunOutsideTheUpdateFolder) {
  services_.ProgramFolder = folder_.Path();
  EXPECT_EQ(ExitCodeOf([&] { EndRun(program_, ReplaceUpdater(settings_, services_)); }), 0);
  EXPECT_EQ(fake_.Console.ErrorBoxes, (Lines{"Error: Updater.tmp is not in the Update folder."}));
  EXPECT_EQ(ReadWholeFile(folder_.Path() + "Updater.exe"), "old");
  EXPECT_TRUE(fake_.Processes.Starts.empty());
}

TEST_F(ReplaceUpdaterTest, AnUpdaterThatStaysInUseIsKeptAfterRetrying) {
  // Held open exclusively, as a running program is.
  std::unique_ptr<File> running = files_.OpenRead(folder_.Path() + "Updater.exe", true, nullptr);
  ASSERT_TRUE(running);

  EXPECT_EQ(ExitCodeOf([&] { EndRun(program_, ReplaceUpdater(settings_, services_)); }), 0);
  running.reset();
  EXPECT_EQ(fake_.Console.ErrorBoxes, (Lines{"Error: Failed to delete Updater.exe."}));
  EXPECT_EQ(ReadWholeFile(folder_.Path() + "Updater.exe"), "old");
  EXPECT_FALSE(FileExists(folder_.Path() + "Updater.new"));
  EXPECT_GE(fake_.Clock.Now, 20000u);
  EXPECT_TRUE(fake_.Processes.Starts.empty());
}

}  // namespace
}  // namespace updater
