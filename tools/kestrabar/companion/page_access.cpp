/*
 * Decides from a request's headers and token whether the page answers it, and makes that token.
 * The constructor builds the address:port text once, and `check` holds each request against it:
 * the Host first, then the browser's Origin and Sec-Fetch-Site, and last the token, from the query
 * or else from the cookie. The first test that fails ends the check with its reason. Nothing
 * changes after construction, so no request affects a later one.
 */
#include "companion/page_access.h"

#include <cctype>
#include <cstdio>
#include <random>
#include <utility>

namespace kestrabar {

namespace {

// An address typed as digits: only a name can be rebound to another host.
bool isAddressLiteral(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    for (size_t i = 1; i + 1 < host.size(); ++i) {
      const auto c = static_cast<unsigned char>(host[i]);
      if (!std::isxdigit(c) && c != ':' && c != '.') return false;
    }
    return true;
  }
  if (host.empty()) return false;
  for (const char c : host) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return false;
  }
  return true;
}

// The value of `name` in a Cookie header, "" when absent.
std::string cookieValue(const std::string& header, const std::string& name) {
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    size_t start = at;
    while (start < end && header[start] == ' ') ++start;
    const std::string pair = header.substr(start, end - start);
    // The size is tested first so that `pair[name.size()]` exists. In "a=1; kestrabar_token=abc"
    // the first pair ends at 3, the second starts at 5 after the space, and "abc" is returned.
    if (pair.size() > name.size() && pair.compare(0, name.size(), name) == 0 &&
        pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    at = end + 1;
  }
  return "";
}

}  // namespace

std::string randomToken() {
  std::random_device source;
  std::string token;
  char part[9];
  for (int i = 0; i < 4; ++i) {
    // The width of 8 keeps leading zeros: a draw of 0x1f gives "0000001f", so four draws make 32
    // digits.
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(source()));
    token += part;
  }
  return token;
}

PageAccess::PageAccess(const std::string& address, int port, std::string token)
    : m_port(std::to_string(port)), m_token(std::move(token)) {
  m_wildcard = address == "0.0.0.0" || address == "::";
  const bool v6 = address.find(':') != std::string::npos;
  m_authority = (v6 ? "[" + address + "]" : address) + ":" + m_port;
}

bool PageAccess::hostAllowed(const std::string& host) const {
  if (host == m_authority) return true;
  if (!m_wildcard) return false;
  // On every address the page answers for each of the machine's addresses,
  // but only when it is typed as one.
  const size_t colon = host.rfind(':');
  // Split at the last colon, as an IPv6 host has more of them: "[::1]:8080" gives "[::1]" and
  // "8080".
  if (colon == std::string::npos || host.substr(colon + 1) != m_port) return false;
  return isAddressLiteral(host.substr(0, colon));
}

bool PageAccess::tokenMatches(const std::string& given) const {
  // The same time for every wrong token of the right length.
  if (given.size() != m_token.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ m_token[i]);
  }
  return difference == 0;
}

AccessDecision PageAccess::check(const AccessRequest& request) const {
  AccessDecision decision;
  if (!hostAllowed(request.host)) {
    decision.reason = "the Host '" + request.host + "' is not " + m_authority;
    return decision;
  }
  if (!request.origin.empty() && request.origin != origin()) {
    decision.reason = "a request from another site (" + request.origin + ")";
    return decision;
  }
  if (!request.fetch_site.empty() && request.fetch_site != "same-origin" &&
      request.fetch_site != "none") {
    decision.reason = "a " + request.fetch_site + " request";
    return decision;
  }
  // Browsers that send Sec-Fetch-Site also send Origin with a write, so the one without the other
  // is refused. A program that sends neither header gets past here and is judged by its token.
  if (request.method != "GET" && request.method != "HEAD" && request.origin.empty() &&
      !request.fetch_site.empty()) {
    decision.reason = "a browser's write without its origin";
    return decision;
  }
  // A token in the query decides alone: a wrong one is refused even when the cookie holds the
  // right one.
  if (!request.query_token.empty()) {
    if (!tokenMatches(request.query_token)) {
      decision.reason = "a wrong token";
      return decision;
    }
    decision.allowed = true;
    decision.set_cookie = true;
    return decision;
  }
  const std::string from_cookie = cookieValue(request.cookie, kCookieName);
  if (from_cookie.empty()) {
    decision.reason = "no token (open the URL the companion printed)";
    return decision;
  }
  if (!tokenMatches(from_cookie)) {
    decision.reason = "a wrong token";
    return decision;
  }
  decision.allowed = true;
  return decision;
}

// No expiry is given, so the browser keeps the cookie for its session only.
std::string PageAccess::cookie() const {
  return std::string(kCookieName) + "=" + m_token + "; Path=/; HttpOnly; SameSite=Strict";
}

}  // namespace kestrabar
