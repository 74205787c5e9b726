// Command-line options and the relaunch option string.
#include "run/run_settings.h"

#include <gtest/gtest.h>

namespace updater {
namespace {

RunSettings Parse(const std::string& parameters) {
  return ParseCommandLine("\"C:\\Program Files\\VOXA\\Updater.exe\" " + parameters);
}

TEST(ParseCommandLineTest, NoParametersLeaveTheDefaults) {
  RunSettings settings = ParseCommandLine("\"C:\\App\\Updater.exe\"");
  EXPECT_EQ(settings.AskMode, AskModeSetting::Ask);
  EXPECT_FALSE(settings.Force || settings.OnlyApply || settings.OnlyDownload ||
               settings.SelfReplace || settings.SingleServer || settings.OnlyCheck ||
               settings.DelayedStart || settings.RunAfterUpdate);
  EXPECT_EQ(settings.Server, "");
  EXPECT_EQ(BuildRelaunchOptions(settings, settings.Server, false), "");
}

TEST(ParseCommandLineTest, EveryOptionInLongAndShortFormAndAnyLetterCase) {
  struct Case {
    const char* Parameters;
    bool RunSettings::*Flag;
  };
  const Case cases[] = {
      {"-force", &RunSettings::Force},
      {"-F", &RunSettings::Force},
      {"-OnlyApply", &RunSettings::OnlyApply},
      {"-oa", &RunSettings::OnlyApply},
      {"-onlydownload", &RunSettings::OnlyDownload},
      {"-OD", &RunSettings::OnlyDownload},
      {"-selfreplace", &RunSettings::SelfReplace},
      {"-sr", &RunSettings::SelfReplace},
      {"-singleserver", &RunSettings::SingleServer},
      {"-ss", &RunSettings::SingleServer},
      {"-ONLYCHECK", &RunSettings::OnlyCheck},
      {"-oc", &RunSettings::OnlyCheck},
      {"-delayedstart", &RunSettings::DelayedStart},
      {"-ds", &RunSettings::DelayedStart},
      {"-runafterupdate", &RunSettings::RunAfterUpdate},
      {"-raa", &RunSettings::RunAfterUpdate},
  };
  for (const Case& c : cases) {
    RunSettings settings = Parse(c.Parameters);
    EXPECT_TRUE(settings.*c.Flag) << c.Parameters;
    // Exactly one flag is set by each option.
    int set = settings.Force + settings.OnlyApply + settings.OnlyDownload + settings.SelfReplace +
              settings.SingleServer + settings.OnlyCheck + settings.DelayedStart +
              settings.RunAfterUpdate;
    EXPECT_EQ(set, 1) << c.Parameters;
  }
  EXPECT_EQ(Parse("-SILENT").AskMode, AskModeSetting::Silent);
  EXPECT_EQ(Parse("-Silent").AskMode, AskModeSetting::Silent);
  EXPECT_EQ(Parse("-s").AskMode, AskModeSetting::Silent);
  EXPECT_EQ(Parse("-DontAsk").AskMode, AskModeSetting::DontAsk);
  EXPECT_EQ(Parse("-da").AskMode, AskModeSetting::DontAsk);
}

TEST(ParseCommandLineTest, TheLastOfDontAskAndSilentWins) {
  EXPECT_EQ(Parse("-silent -dontask").AskMode, AskModeSetting::DontAsk);
  EXPECT_EQ(Parse("-dontask -silent").AskMode, AskModeSetting::Silent);
}

TEST(ParseCommandLineTest, ServerTakesTheNextParameterUnchanged) {
  EXPECT_EQ(Parse("-SERVER MyHost").Server, "MyHost");
  EXPECT_EQ(Parse("-svr http://a/ -server http://b/").Server, "http://b/");
  EXPECT_EQ(Parse("-server \"two words\"").Server, "two words");

  RunSettings swallowed = Parse("-server -force");
  EXPECT_EQ(swallowed.Server, "-force");
  EXPECT_FALSE(swallowed.Force);

  RunSettings last = Parse("-force -server");
  EXPECT_EQ(last.Server, "");
  EXPECT_TRUE(last.Force);
}

TEST(ParseCommandLineTest, UnknownAndMisspelledParametersAreIgnored) {
  RunSettings settings = Parse("-server=abc /silent --silent -au -forced force");
  EXPECT_EQ(settings.AskMode, AskModeSetting::Ask);
  EXPECT_FALSE(settings.Force);
  EXPECT_EQ(settings.Server, "");
}

TEST(ParseCommandLineTest, QuotesAreRemovedBeforeMatching) {
  EXPECT_TRUE(Parse("\"-force\"").Force);
  EXPECT_TRUE(Parse("-fo\"rc\"e").Force);
}

TEST(BuildRelaunchOptionsTest, ShortOptionsInTheirFixedOrder) {
  RunSettings settings =
      Parse("-singleserver -runafterupdate -onlydownload -force -dontask -server S");
  EXPECT_EQ(BuildRelaunchOptions(settings, settings.Server, true),
            "-da -f -od -sr -raa -ss -svr S");
  EXPECT_EQ(BuildRelaunchOptions(settings, settings.Server, false), "-da -f -od -raa -ss -svr S");
  // The server handed on is the one in use, whatever -server said.
  EXPECT_EQ(BuildRelaunchOptions(settings, "http://in-use/", false),
            "-da -f -od -raa -ss -svr http://in-use/");
  EXPECT_EQ(BuildRelaunchOptions(settings, "", false), "-da -f -od -raa -ss");
  // -exitcodes goes on last, so that the new updater's end keeps its codes.
  EXPECT_EQ(BuildRelaunchOptions(Parse("-ExitCodes -proxy h:1 -oc"), "", true),
            "-sr -proxy h:1 -exitcodes");
  EXPECT_FALSE(Parse("-exitcode").ExitCodes);
}

TEST(BuildRelaunchOptionsTest, LeavesOutWhatIsNeverHandedOn) {
  EXPECT_EQ(BuildRelaunchOptions(Parse("-onlycheck -delayedstart"), "", false), "");
  EXPECT_EQ(BuildRelaunchOptions(Parse("-selfreplace"), "", false), "");
  EXPECT_EQ(BuildRelaunchOptions(Parse("-silent -onlyapply"), "", false), "-s -oa");
  EXPECT_EQ(BuildRelaunchOptions(Parse(""), "", true), "-sr");
}

TEST(BuildRelaunchOptionsTest, TheServerIsPassedUnquoted) {
  // The next updater splits the value at its space and takes the first word.
  RunSettings settings = Parse("-server \"two words\"");
  std::string options = BuildRelaunchOptions(settings, settings.Server, false);
  EXPECT_EQ(options, "-svr two words");
  EXPECT_EQ(Parse(options).Server, "two");
}

TEST(ProxyOptionsTest, ParsedRoutedAndHandedOn) {
  struct Case {
    const char* Parameters;
    HttpAccess Access;
    const char* ProxyName;
    const char* ProxyUser;
    const char* ProxyPassword;
    const char* Relaunch;  // BuildRelaunchOptions without a server
  };
  const Case cases[] = {
      {"", HttpAccess::System, "", "", "", ""},
      {"-NoProxy -da", HttpAccess::Direct, "", "", "", "-da -noproxy"},
      {"-PROXY http://user:pa%40ss@proxy.lan:3128/ignored", HttpAccess::Proxy, "proxy.lan:3128",
       "user", "pa@ss", "-proxy http://user:pa%40ss@proxy.lan:3128/ignored"},
      // An unescaped "@" in the password; the port defaults to 80.
      {"-proxy http://u:p@q@10.0.0.1", HttpAccess::Proxy, "10.0.0.1:80", "u", "p@q",
       "-proxy http://u:p@q@10.0.0.1"},
      {"-proxy [::1]:8080", HttpAccess::Proxy, "[::1]:8080", "", "", "-proxy [::1]:8080"},
      {"-proxy only-user@h:1 -f", HttpAccess::Proxy, "h:1", "only-user", "",
       "-f -proxy only-user@h:1"},
      // The last of the two wins; an empty or missing value changes nothing.
      {"-proxy h:1 -noproxy", HttpAccess::Direct, "", "", "", "-noproxy"},
      {"-noproxy -proxy h:1", HttpAccess::Proxy, "h:1", "", "", "-proxy h:1"},
      {"-noproxy -proxy \"\"", HttpAccess::Direct, "", "", "", "-noproxy"},
      {"-proxy", HttpAccess::System, "", "", "", ""},
      // No host at all: a named proxy without a name, which fails the requests.
      {"-proxy http://", HttpAccess::Proxy, "", "", "", "-proxy http://"},
  };
  for (const Case& c : cases) {
    const RunSettings settings = Parse(c.Parameters);
    const HttpRoute route = RouteOf(settings);
    EXPECT_EQ(route.Access, c.Access) << c.Parameters;
    EXPECT_EQ(route.ProxyName, c.ProxyName) << c.Parameters;
    EXPECT_EQ(route.ProxyUser, c.ProxyUser) << c.Parameters;
    EXPECT_EQ(route.ProxyPassword, c.ProxyPassword) << c.Parameters;
    const std::string relaunch = BuildRelaunchOptions(settings, "", false);
    EXPECT_EQ(relaunch, c.Relaunch) << c.Parameters;
    // The next updater reads the same route from what it is handed.
    const HttpRoute next = RouteOf(Parse(relaunch));
    EXPECT_EQ(next.Access, route.Access) << c.Parameters;
    EXPECT_EQ(next.ProxyName, route.ProxyName) << c.Parameters;
    EXPECT_EQ(next.ProxyPassword, route.ProxyPassword) << c.Parameters;
  }
}

}  // namespace
}  // namespace updater
