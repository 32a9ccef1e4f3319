// The download's view of a URL: scheme, server, port and the object part
// sent on the request line, and the path helpers of the download.
// Platform-free: URLs come from the host and from servers.
#pragma once

#include <cstdint>
#include <string>

namespace kb {

struct DownloadUrl {
    bool secure = false;    // https
    std::wstring server;
    uint16_t port = 80;
    std::wstring object;    // path and query as given, "/" when empty; no fragment
};

// True when the text begins with "http://" or "https://" (the scheme in any
// letter case): the only texts handed to the system's default handler, which
// would start a program for a path or another scheme.
bool IsWebUrl(const std::wstring& text);

// Splits an http or https URL (scheme compared without regard to case).
// User information before '@' is not part of the server. False for any
// other scheme, an empty server, or a port that is not 1..65535.
bool SplitDownloadUrl(const std::wstring& url, DownloadUrl& out);

// The object as it goes on the wire, over its UTF-8 bytes: '%' followed by
// two hex digits stays (already encoded), any other '%' becomes %25;
// controls, blank, bytes 0x7F and above and the characters " < > ^ ` { | }
// are percent-encoded (upper-case digits); everything else passes.
std::string EncodeDownloadObject(const std::string& utf8);

// The URL a redirect's Location names, read against the URL of the request
// that received it: a text with its own scheme stands as it is; "//" takes
// the base's scheme; "/" the base's scheme and authority; anything else
// replaces the base's last path segment (query and fragment dropped).
std::wstring ResolveLocation(const std::wstring& base, const std::wstring& location);

// The text after the last '.' of the whole path (the dot may belong to a
// folder name); empty when there is no dot.
std::wstring GetFileExtension(const std::wstring& path);

// The text after the last backslash; without one, after the last '/';
// with neither, the whole text.
std::wstring GetFileNameFromPath(const std::wstring& path);

}  // namespace kb
