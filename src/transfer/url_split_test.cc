// URL splitting: host, path and credentials by the substring rules.
#include "transfer/url_split.h"

#include <gtest/gtest.h>

#include "transfer/http_get.h"

namespace updater {
namespace {

struct SplitCase {
  const char* Url;
  const char* Host;  // nullptr: GetURLHost fails
  const char* Path;  // nullptr: GetURLPath fails
  const char* User;  // nullptr: no credentials
  const char* Password;
};

const SplitCase kSplitCases[] = {
    {"http://host/dir/file.txt", "host", "/dir/file.txt", nullptr, nullptr},
    // The scheme is not looked at.
    {"https://host/dir/file.txt", "host", "/dir/file.txt", nullptr, nullptr},
    {"ftp://host/x", "host", "/x", nullptr, nullptr},
    // The port stays part of the host text.
    {"http://host:81/x", "host:81", "/x", nullptr, nullptr},
    // No "/" after the host: a host, but no path.
    {"http://host", "host", nullptr, nullptr, nullptr},
    // Empty host in the "://" form.
    {"http:///x", nullptr, "/x", nullptr, nullptr},
    {"host/x", nullptr, nullptr, nullptr, nullptr},
    // A ":" without "//" after it.
    {"http:/host/x", nullptr, nullptr, nullptr, nullptr},
    {"", nullptr, nullptr, nullptr, nullptr},
    {"http://user:pw@host/dir/f.txt?a=1&b=2", "host", "/dir/f.txt?a=1&b=2", "user", "pw"},
    // A user without a password gives no credentials; the host still follows
    // the "@".
    {"http://user@host/x", "host", "/x", nullptr, nullptr},
    // Empty user or password.
    {"http://:pw@host/x", "host", "/x", nullptr, nullptr},
    {"http://user:@host/x", "host", "/x", nullptr, nullptr},
    // Credentials without a "/" after the "@": the host is everything after
    // the "//" (second branch) and there is no path.
    {"http://user:pw@host", "user:pw@host", nullptr, "user", "pw"},
    // An "@" in the query, followed by a "/", is taken as the credentials
    // separator for the host.
    {"http://host/q?mail=a@b/c", "b", "/q?mail=a@b/c", nullptr, nullptr},
    // A port and an "@" later in the path: the host name becomes the user and
    // the text between the port's ":" and the "@" the password.
    {"http://host:81/p@q", "host:81", "/p@q", "host", "81/p"},
    // "@" directly followed by "/": the first branch accepts the empty host.
    {"http://user:pw@/x", "", "/x", "user", "pw"},
    // Fragment and query stay in the path unchanged, nothing is decoded.
    {"http://host/a%20b#frag", "host", "/a%20b#frag", nullptr, nullptr},
    // Host up to the end when there is no "/".
    {"http://h", "h", nullptr, nullptr, nullptr},
    // The path starts at the first "/" after "://", even a second "//".
    {"http://host//x", "host", "//x", nullptr, nullptr},
};

TEST(URLSplit, Table) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.Url);
    std::string host = "stale", path = "stale", user = "stale", password = "stale";
    EXPECT_EQ(GetURLHost(c.Url, &host), c.Host ? HTTPGetResult::Ok : HTTPGetResult::ErrURL);
    EXPECT_EQ(host, c.Host ? c.Host : "");
    EXPECT_EQ(GetURLPath(c.Url, &path), c.Path ? HTTPGetResult::Ok : HTTPGetResult::ErrURL);
    EXPECT_EQ(path, c.Path ? c.Path : "");
    EXPECT_EQ(GetURLCredentials(c.Url, &user, &password),
              c.User ? HTTPGetResult::Ok : HTTPGetResult::ErrURL);
    EXPECT_EQ(user, c.User ? c.User : "");
    EXPECT_EQ(password, c.Password ? c.Password : "");
  }
}

TEST(URLSplit, HostAndPort) {
  struct {
    const char* Host;
    const char* Name;
    int Port;
  } cases[] = {
      {"host", "host", 0},
      {"host:81", "host", 81},
      {"127.0.0.1:65535", "127.0.0.1", 65535},
      {"host:0", "host:0", 0},
      {"host:65536", "host:65536", 0},
      {"host:", "host:", 0},
      {"host:8a", "host:8a", 0},
      {":81", ":81", 0},
      {"::1", "::1", 0},
      {"[::1]", "::1", 0},
      {"[::1]:8080", "::1", 8080},
      // Credentials left in a host text are not a port.
      {"user:pw@host", "user:pw@host", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Host);
    HostAndPort split = SplitHostPort(c.Host);
    EXPECT_EQ(split.Name, c.Name);
    EXPECT_EQ(split.Port, c.Port);
  }
}

TEST(URLSplit, SecureScheme) {
  EXPECT_TRUE(IsSecureURL("https://host/x"));
  EXPECT_TRUE(IsSecureURL("HTTPS://host/x"));
  EXPECT_FALSE(IsSecureURL("http://host/x"));
  EXPECT_FALSE(IsSecureURL("https:/host/x"));
  EXPECT_FALSE(IsSecureURL("xhttps://host/x"));
}

// The password of every URL form is hidden, whatever it holds, and text
// without a password is left as it was.
TEST(URLSplit, MaskURLPasswordHidesEveryPasswordAndNothingElse) {
  const struct {
    const char* Text;
    const char* Masked;
  } cases[] = {
      {"http://user:pw@host/dir/", "http://user:***@host/dir/"},
      {"HTTPS://user:pw@host:8443/", "HTTPS://user:***@host:8443/"},
      // Unencoded "/", "@" and ":" in the password.
      {"http://user:pa/ss@host/", "http://user:***@host/"},
      {"http://user:p@ss@host/x", "http://user:***@host/x"},
      {"http://user:p:ss@host/", "http://user:***@host/"},
      {"http://user:a/b@c:d@host/", "http://user:***@host/"},
      {"http://user:p@s/s@host/", "http://user:***@host/"},
      // A password up to the end of the text, and an "@" in the user name.
      {"http://user:pa/ss@host", "http://user:***@host"},
      {"http://me@corp:pw@host/", "http://me@corp:***@host/"},
      // Several URLs in one text, the second one's password with a "/".
      {"-server http://a:1@h/ -x http://b:2/3@g/ end",
       "-server http://a:***@h/ -x http://b:***@g/ end"},
      // Quoted URLs in a command line: a quoted one may hold spaces.
      {"\"C:\\App\\Updater.exe\" -server \"http://u:p/w@h/\" -da",
       "\"C:\\App\\Updater.exe\" -server \"http://u:***@h/\" -da"},
      {"-svr \"http://u:pa ss@h/\" -s", "-svr \"http://u:***@h/\" -s"},
      // A URL inside another URL's query.
      {"http://proxy/?to=http://u:p/w@h/", "http://proxy/?to=http://u:***@h/"},
      // Masked text stays as it is when masked again.
      {"GET http://user:***@host/x, 5 bytes", "GET http://user:***@host/x, 5 bytes"},
      // No password: left alone.
      {"http://host/dir/", "http://host/dir/"},
      {"http://host:8080/dir/", "http://host:8080/dir/"},
      {"http://user@host/", "http://user@host/"},
      {"http://user:@host/", "http://user:@host/"},
      {"http://host/a:b@c/", "http://host/a:b@c/"},
      {"http://host/x@y http://other:81/", "http://host/x@y http://other:81/"},
      {"libcurl: failed (CURLcode 7, http://127.0.0.1:80/x)",
       "libcurl: failed (CURLcode 7, http://127.0.0.1:80/x)"},
      {"a@b:c no URL", "a@b:c no URL"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(MaskURLPassword(c.Text), c.Masked);
  }
}

}  // namespace
}  // namespace updater
