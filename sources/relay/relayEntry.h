#pragma once

#include <string>

// One relay request: a stream URL and its priority (a larger number is more
// important). The URL is taken apart into host, port (8000 when it names
// none) and path ("/" when nothing follows the host). Two entries are equal
// when all five fields are.
// Threading: a value.
struct relayEntry
{
    relayEntry() = default;
    // Throws std::runtime_error "Url is empty" for an empty or blank text,
    // and refuses a URL holding blanks or control bytes, or naming a port
    // outside 1-65535.
    relayEntry(const std::string& text, int priority);

    // "http://host:port/path (priority)", for log lines and errors.
    std::string displayText() const;

    friend bool operator==(const relayEntry& a, const relayEntry& b)
    {
        return a.url == b.url && a.host == b.host && a.port == b.port && a.path == b.path &&
               a.priority == b.priority;
    }
    friend bool operator!=(const relayEntry& a, const relayEntry& b) { return !(a == b); }

    std::string url;
    std::string host;
    int port = 0;
    std::string path;
    int priority = 0;
};

// The entry for a URL the relay can fetch, for every place a relay URL comes
// in (the API, the calendar file, the relay itself and a redirect): beyond
// what the constructor refuses, it refuses a URL of any other scheme
// ("https://", "file://"; only "http://" in lower case, or none), one that
// names no host, and a ":" after the host that no port number follows, each
// with a std::runtime_error naming the URL.
relayEntry checkedRelayEntry(const std::string& text, int priority);
