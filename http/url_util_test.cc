#include "http/url_util.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlCoding, EncodeKeepsTheUnreservedSetAndEscapesEveryOtherByte) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"AZaz09", "AZaz09"},
      {"!'()*-._~", "!'()*-._~"},
      {" ", "%20"},
      {"&", "%26"},
      {"=", "%3D"},
      {"/", "%2F"},
      {"+", "%2B"},
      {"%", "%25"},
      {"\xc3\xa9", "%C3%A9"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
      {"a b&c=d", "a%20b%26c%3Dd"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlEncode(c.in), c.out) << c.in;
}

TEST(UrlCoding, DecodeTakesPlusAndTwoHexDigits) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"a+b", "a b"},
      {"%41", "A"},
      {"%c3%A9", "\xc3\xa9"},
      {"100%", "100%"},
      {"x%4", "x%4"},
      {"%zz", std::string(1, '\0')},
      {"%4z", "\x04"},
      {"%%41", std::string("\0" "1", 2)},
      {"%20%2B", " +"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlDecode(c.in), c.out) << c.in;
  // Every byte survives a round trip.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(UrlDecode(UrlEncode(all)), all);
}

TEST(UrlQuery, PairsInKeyOrderJoinedByQuestionMarkOrAmpersand) {
  const std::map<std::string, std::string> params = {{"b", "2"}, {"a", "x y"}};
  const struct {
    std::string url, out;
  } cases[] = {
      {"https://h/p", "https://h/p?a=x%20y&b=2"},
      {"https://h/p?", "https://h/p?&a=x%20y&b=2"},
      {"https://h/p?k=v", "https://h/p?k=v&a=x%20y&b=2"},
      {"", "?a=x%20y&b=2"},
  };
  for (const auto& c : cases) EXPECT_EQ(HttpAppendQuery(c.url, params), c.out) << c.url;
  EXPECT_EQ(HttpAppendQuery("https://h/p", {}), "https://h/p");
  EXPECT_EQ(HttpAppendQuery("h", {{"k y", "v&"}}), "h?k y=v%26") << "keys stay as given";
}

TEST(UrlChecks, SupportedSchemesHostPartsAndSecureSchemes) {
  const struct {
    std::string url;
    bool supported, has_scheme, secure;
    std::string host, without_query;
  } cases[] = {
      {"abc", false, false, false, "abc", "abc"},
      {"h/p", false, false, false, "h", "h/p"},
      {"host/path", true, false, false, "host", "host/path"},
      {"http://a.b/c", true, true, false, "a.b", "http://a.b/c"},
      {"HTTPS://h:8080/p/q?x=1", true, true, true, "h:8080", "HTTPS://h:8080/p/q"},
      {"https://h:8080", true, true, true, "h:8080", "https://h:8080"},
      {"WSS://h/s", true, true, true, "h", "WSS://h/s"},
      {"ws://h/s#frag", true, true, false, "h", "ws://h/s"},
      {"ftp://h/f", false, true, false, "h", "ftp://h/f"},
      {"file:///etc/passwd", false, true, false, "", "file:///etc/passwd"},
      {"httpx://h/", false, true, false, "h", "httpx://h/"},
      {"://h/p", false, true, false, "h", "://h/p"},
      {"https://sts.h/?AuthInfo=secret&x=1", true, true, true, "sts.h", "https://sts.h/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSupportedHttpUrl(c.url), c.supported) << c.url;
    EXPECT_EQ(UrlHasScheme(c.url), c.has_scheme) << c.url;
    EXPECT_EQ(UrlIsSecure(c.url), c.secure) << c.url;
    EXPECT_EQ(UrlHostPart(c.url), c.host) << c.url;
    EXPECT_EQ(UrlWithoutQuery(c.url), c.without_query) << c.url;
  }
}

TEST(UrlChecks, RetryRuleCaseInsensitiveNamesAndErrorTexts) {
  const struct {
    int64_t status;
    bool retry;
  } statuses[] = {{-1, true},  {-4, true},  {-6, true},   {-3, false}, {0, true},    {100, true},
                  {199, true}, {200, false}, {304, false}, {404, false}, {500, false}, {599, false},
                  {600, true}, {999, true},  {1000, false}};
  for (const auto& s : statuses) EXPECT_EQ(IsRetryableHttpStatus(s.status), s.retry) << s.status;

  EXPECT_TRUE(StrEqualsIgnoreCase("Content-Type", "cONTENT-tYPE"));
  EXPECT_TRUE(StrEqualsIgnoreCase("", ""));
  EXPECT_FALSE(StrEqualsIgnoreCase("Content-Type", "Content-Typ"));
  EXPECT_FALSE(StrEqualsIgnoreCase("\xc3\xa9", "\xc3\x89")) << "only ASCII folds";

  const struct {
    int64_t code;
    const char* text;
  } texts[] = {{-1, "Unknown error"},       {-2, "SSL handshake error"}, {-3, "Invalid HTTP url"},
               {-4, "Request timeout"},     {-5, "Host resolved error"}, {-6, ""},
               {-7, ""},                    {-9, ""},                    {-10, "Uninit transport"},
               {-11, "Unsupport readd"},    {0, ""},                     {-12, ""},
               {200, ""}};
  for (const auto& t : texts) EXPECT_EQ(HttpErrorText(t.code), t.text) << t.code;
}

}  // namespace
