// The settings chosen on the command line, fixed once it is read, and the
// option string that hands them on to a new updater process.
#pragma once

#include <string>
#include <string_view>

#include "transfer/http_get_request.h"

namespace updater {

enum class AskModeSetting { Ask = 0, DontAsk = 1, Silent = 2 };

// How requests reach servers: as the system is configured, straight (-noproxy)
// or through the proxy given with -proxy.
enum class ProxySetting { System, Direct, Named };

struct RunSettings {
  AskModeSetting AskMode = AskModeSetting::Ask;
  bool Force = false;
  bool OnlyApply = false;
  bool OnlyDownload = false;
  bool SelfReplace = false;
  bool SingleServer = false;  // only handed on to the next updater
  bool OnlyCheck = false;
  bool DelayedStart = false;
  bool RunAfterUpdate = false;
  // The update server's base URL given with -server; empty without one. The
  // server a check uses is its session's (CheckSession::Server).
  std::string Server;
  // -exitcodes: end with a code per outcome (see RunOutcome) instead of 0.
  bool ExitCodes = false;
  ProxySetting Proxy = ProxySetting::System;
  // The -proxy value as given (ProxySetting::Named): an HTTP proxy's URL,
  // "http://user:password@host:port" or a part of it from the host on.
  std::string ProxyURL;
};

// Fills the settings from a whole command line (the program's path first).
// Options are matched after lower-casing, unknown parameters are ignored, and
// later options win over earlier ones.
RunSettings ParseCommandLine(std::string_view commandLine);

// The route of the run's requests by the proxy setting. A named proxy
// becomes "host:port" (port 80 when the URL names none) and its user name and
// password (with %XX escapes decoded); the URL's scheme and path are dropped.
HttpRoute RouteOf(const RunSettings& settings);

// The password of the -proxy value as it is written on the command line
// (escapes not decoded), or empty: what the log must never show, with or
// without the URL's scheme.
std::string ProxyPasswordAsWritten(const RunSettings& settings);

// The short-option string for a new updater process, without a trailing
// space: the settings, with `server` (the server in use) as "-svr" when it is
// not empty; "-sr" is included only when `withSelfReplace` is set. The proxy
// setting goes on as "-noproxy" or "-proxy URL" (unquoted, as given), and
// -exitcodes as itself.
std::string BuildRelaunchOptions(const RunSettings& settings, const std::string& server,
                                 bool withSelfReplace);

}  // namespace updater
