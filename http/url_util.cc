/*
 * String helpers for URLs and HTTP statuses, with no state and no network access. The scheme is
 * whatever stands before the first "://", and the checks for support and security both build on
 * that split. Encoding and decoding work byte by byte, so UTF-8 text passes through as its single
 * bytes.
 */
#include "http/url_util.h"

#include <string.h>

namespace {

bool IsUnreserved(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also matches the terminating zero of its list, so a zero byte is excluded by hand and
  // gets encoded as "%00".
  return strchr("!'()*-._~", c) != nullptr && c != '\0';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// An empty result means either no "://" at all or nothing before it; UrlHasScheme tells the two
// apart.
std::string SchemeOf(const std::string& url) {
  size_t pos = url.find("://");
  return pos == std::string::npos ? std::string() : url.substr(0, pos);
}

}  // namespace

std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Taken as unsigned, so that c >> 4 gives an index from 0 to 15 for bytes above 127 too. A
  // space, 0x20, becomes "%20".
  for (unsigned char c : text) {
    if (IsUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string UrlDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    // UrlEncode writes a space as "%20" and a plus as "%2B", so its output is not changed by this
    // rule.
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < n) {
      // Like strtol base 16 over the two characters: digits up to the first other one.
      int value = 0;
      // "%41" gives 4 * 16 + 1 = 65, an 'A'; "%4G" stops after the 4 and gives byte 4; "%zz" gives
      // a zero byte.
      for (size_t k = i + 1; k <= i + 2; ++k) {
        int h = HexValue(text[k]);
        if (h < 0) break;
        value = value * 16 + h;
      }
      out.push_back(static_cast<char>(value));
      // Skips both characters even if the loop stopped early. A '%' with fewer than two characters
      // after it is copied as it stands.
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string HttpAppendQuery(const std::string& url, const std::map<std::string, std::string>& params) {
  if (params.empty()) return url;
  std::string out = url;
  // Continues a query that is already there: adding a = "1 2" to "h/p" gives "h/p?a=1%202", and to
  // "h/p?x=1" gives "h/p?x=1&a=1%202".
  out += url.find('?') == std::string::npos ? "?" : "&";
  bool first = true;
  for (const auto& [key, value] : params) {
    if (!first) out += "&";
    first = false;
    out += key;
    out += "=";
    out += UrlEncode(value);
  }
  return out;
}

bool IsSupportedHttpUrl(const std::string& url) {
  if (url.size() < 4) return false;
  if (!UrlHasScheme(url)) return true;
  const std::string scheme = SchemeOf(url);
  for (const char* ok : {"http", "https", "ws", "wss"}) {
    if (StrEqualsIgnoreCase(scheme, ok)) return true;
  }
  return false;
}

bool UrlHasScheme(const std::string& url) { return url.find("://") != std::string::npos; }

std::string UrlHostPart(const std::string& url) {
  size_t pos = url.find("://");
  size_t start = pos == std::string::npos ? 0 : pos + 3;
  size_t end = url.find('/', start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// With neither mark present find_first_of gives npos, and substr then returns the whole URL.
std::string UrlWithoutQuery(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

// False for a URL without a scheme, so a default scheme has to be added before asking.
bool UrlIsSecure(const std::string& url) {
  const std::string scheme = SchemeOf(url);
  return StrEqualsIgnoreCase(scheme, "https") || StrEqualsIgnoreCase(scheme, "wss");
}

// True for 0, for negative codes other than -3, for 1xx and for 600 to 999. Statuses from 200 to
// 599 are final, so neither 404 nor 503 is tried again.
bool IsRetryableHttpStatus(int64_t status) {
  if (status == -3) return false;
  return status < 200 || (status >= 600 && status <= 999);
}

bool StrEqualsIgnoreCase(const std::string& a, const std::string& b) {
  // Also keeps b[i] in range in the loop below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// The numbers are those of HttpError and must be changed together with it; a code with no case
// gives an empty text.
std::string HttpErrorText(int64_t code) {
  switch (code) {
    case -1:
      return "Unknown error";
    case -2:
      return "SSL handshake error";
    case -3:
      return "Invalid HTTP url";
    case -4:
      return "Request timeout";
    case -5:
      return "Host resolved error";
    case -10:
      return "Uninit transport";
    case -11:
      return "Unsupport readd";
    default:
      return "";
  }
}
