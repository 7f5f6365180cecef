#pragma once
// The client side of the ICY-style source login: the password line, the
// server's reply lines, and the header block that describes the stream.
// Threading: reentrant; icyStreamInfo::fromConfig reads the configuration.

#include <cstddef>
#include <string>

// The longest password line, reply line or header block the client handles.
constexpr std::size_t icyControlCapacity = 4096;

std::string icyPasswordLine(const std::string& password);

struct icyStreamInfo
{
    std::string name;
    std::string genre;
    std::string url;
    std::string irc;
    std::string icq;
    std::string aim;
    int pub = 0;
    std::string encoder; // "mp3" is announced as audio/mpeg
    int bitrate = 0;     // bits per second

    // The station texts of the configuration, with this endpoint's encoder
    // and bitrate.
    static icyStreamInfo fromConfig(const std::string& encoder, int bitrate);
};

// The header block, at most `capacity` bytes: texts that would not fit are
// cut at a UTF-8 character boundary (the fixed lines always fit).
std::string icyHeaderBlock(const icyStreamInfo& info, std::size_t capacity = icyControlCapacity);

// The longest prefix of text of at most maxBytes that ends on a UTF-8
// character boundary.
std::string utf8Prefix(const std::string& text, std::size_t maxBytes);

// Collects the server's reply one byte at a time: lines end with "\n", any
// "\r" is dropped, an empty line ends the reply. The first line must contain
// "OK"; an "icy-caps:" line is read and not used.
class icyReplyReader
{
public:
    enum class step
    {
        more,     // keep reading
        line,     // a line was accepted; lastLine() holds it
        accepted, // the empty line ended a reply that began with OK
        refused,  // the first line lacked OK; lastLine() holds it
        tooLong   // a line outgrew icyControlCapacity
    };

    step feed(char byte);
    void reset();
    // Non-empty lines read so far.
    int lineCount() const { return m_lines; }
    const std::string& lastLine() const { return m_last; }
    const std::string& partialLine() const { return m_current; }
    // The number after "icy-caps:", or -1 when none came.
    long icyCaps() const { return m_icyCaps; }

private:
    std::string m_current;
    std::string m_last;
    int m_lines = 0;
    long m_icyCaps = -1;
};
