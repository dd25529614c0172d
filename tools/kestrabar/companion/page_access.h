// Who may use the companion's page: a request must come for the address the
// page listens on (the Host header: no DNS rebinding), carry the random
// token of the printed URL (in the query the first time, then in the
// cookie it sets), and, when a browser says where it comes from, come from
// the page itself (no other site may read or drive the devices).
#pragma once

#include <string>

namespace kestrabar {

struct AccessRequest {
  std::string method;
  std::string host;         // the Host header
  std::string origin;       // the Origin header, "" when absent
  std::string fetch_site;   // the Sec-Fetch-Site header, "" when absent
  std::string query_token;  // the token parameter of the URL, "" when absent
  std::string cookie;       // the Cookie header, "" when absent
};

struct AccessDecision {
  bool allowed = false;
  std::string reason;       // why not, for the log and the 403 text
  bool set_cookie = false;  // the token came in the URL: keep it in the cookie
};

class PageAccess {
 public:
  // `address` and `port` are where the page listens; `token` its secret.
  PageAccess(const std::string& address, int port, std::string token);

  AccessDecision check(const AccessRequest& request) const;
  // The Set-Cookie value that keeps the token.
  std::string cookie() const;
  // The origin of the page: "http://127.0.0.1:8080".
  std::string origin() const { return "http://" + m_authority; }
  const std::string& authority() const { return m_authority; }

  static constexpr const char* kCookieName = "kestrabar_token";

 private:
  bool hostAllowed(const std::string& host) const;
  bool tokenMatches(const std::string& given) const;

  std::string m_authority;  // address:port as a Host header names it
  std::string m_port;
  bool m_wildcard = false;  // listening on every address
  std::string m_token;
};

// A random token of 32 hexadecimal digits from the system's random source.
std::string randomToken();

}  // namespace kestrabar
