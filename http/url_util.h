// Small text functions of the HTTP layer: percent coding, query strings, URL checks and parts,
// the retry rule for a status, header-name comparison and the texts of the layer's error codes.
#pragma once

#include <stdint.h>

#include <map>
#include <string>

// Keeps ASCII letters, digits and ! ' ( ) * - . _ ~; every other byte becomes %XX (upper case).
std::string UrlEncode(const std::string& text);
// "+" is a space; "%" with two more characters takes them as hex (strtol-like, 0 when none).
std::string UrlDecode(const std::string& text);
// Pairs in key order, values encoded, keys as given; "?" or "&" joins them to the URL.
std::string HttpAppendQuery(const std::string& url, const std::map<std::string, std::string>& params);
// At least 4 characters; a scheme, when there is one, is http, https, ws or wss in any case.
bool IsSupportedHttpUrl(const std::string& url);
bool UrlHasScheme(const std::string& url);
// Host and any port: after the first "://" (or from the start) up to the next "/".
std::string UrlHostPart(const std::string& url);
// The URL up to its query or fragment, for reports that must not carry parameters.
std::string UrlWithoutQuery(const std::string& url);
// True when the scheme before "://" is https or wss, in any case.
bool UrlIsSecure(const std::string& url);
bool IsRetryableHttpStatus(int64_t status);
bool StrEqualsIgnoreCase(const std::string& a, const std::string& b);
// The text of an error code -1 to -11; "" for any other code.
std::string HttpErrorText(int64_t code);
