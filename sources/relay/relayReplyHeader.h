#pragma once

#include <map>
#include <string>

// The reading of a relayed server's reply header (status line and header
// lines up to the blank line), free of sockets.

// What the reply header says about the stream that follows it.
struct relayStreamChoice
{
    enum streamKind
    {
        icy,     // audio with icy-metaint metadata blocks
        kessabar // framed messages
    };
    streamKind kind = icy;
    std::string type;       // the decoder's type name: mpeg, aacp, ...
    int bitrate = 0;
    int metaInterval = -1;  // icy: 1-65536, or -1 without metadata blocks
    int largestMessage = 0; // kessabar: 0-16377, 0 when not named
};

enum class relayReplyStatus
{
    accepted, // 2xx
    redirect  // 3xx
};

// Judges the status line; anything but 2xx and 3xx, or a line that cannot be
// read, throws std::runtime_error with the reply header (made printable).
relayReplyStatus readRelayReplyStatus(const std::string& header);
// The trimmed value of the reply's "Location:"; throws when there is none.
std::string relayRedirectLocation(const std::string& header);
// The header lines after the status line, names and values lower-cased and
// trimmed; a later line replaces an earlier one of the same name.
std::map<std::string, std::string> readRelayReplyHeaders(const std::string& header);
// Picks the stream reader from the headers; throws std::runtime_error for a
// type no live decoder plays and for out-of-range numbers.
relayStreamChoice chooseRelayStream(const std::map<std::string, std::string>& headers);
// Whether a relayed stream of this type name can be decoded live.
bool hasLiveRelayDecoder(const std::string& type);
