/*
 * Builds the text a source client sends at login and parses the reply it gets. The configuration's
 * station texts are copied into an icyStreamInfo, which icyHeaderBlock turns into lines within a
 * byte budget, shortening texts through utf8Prefix. The reply reader keeps its partial line and
 * line count between calls, so one reader serves one reply until reset().
 */
#include "broadcast/calyxtone/icySourceLogin.h"

#include "config/access/config.h"
#include "runtime/text/stringUtil.h"

#include <cstdlib>
#include <vector>

std::string icyPasswordLine(const std::string& password)
{
    return password + "\r\n";
}

icyStreamInfo icyStreamInfo::fromConfig(const std::string& encoder, int bitrate)
{
    icyStreamInfo info;
    info.name = gConfig.streamtitle().toStdString();
    info.genre = gConfig.genre().toStdString();
    info.url = gConfig.streamurl().toStdString();
    info.irc = gConfig.irc().toStdString();
    info.icq = gConfig.icq().toStdString();
    info.aim = gConfig.aim().toStdString();
    info.pub = gConfig.public_();
    info.encoder = encoder;
    info.bitrate = bitrate;
    return info;
}

std::string utf8Prefix(const std::string& text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
    {
        return text;
    }
    // With "a" followed by a two-byte character and maxBytes 2, text[2] is a continuation byte, so
    // cut drops to 1 and "a" remains.
    std::size_t cut = maxBytes;
    // Back off over continuation bytes so the cut falls before a lead byte.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    {
        --cut;
    }
    return text.substr(0, cut);
}

std::string icyHeaderBlock(const icyStreamInfo& info, std::size_t capacity)
{
    const std::string contentType = info.encoder == "mp3" ? "mpeg" : info.encoder;
    struct line
    {
        const char* name;
        std::string value;
        bool text; // may be cut to fit
    };
    // Order matters: earlier texts take the room first. A bitrate of 128000 gives a prebuffer of
    // 64000, four seconds in bytes, and an icy-br of 128.
    const std::vector<line> lines = {
        {"icy-name:", info.name, true},
        {"icy-genre:", info.genre, true},
        {"icy-url:", info.url, true},
        {"icy-irc:", info.irc, true},
        {"icy-icq:", info.icq, true},
        {"icy-aim:", info.aim, true},
        {"icy-pub:", std::to_string(info.pub), false},
        {"content-type:audio/", utf8Prefix(contentType, 64), false},
        {"icy-prebuffer:", std::to_string((info.bitrate / 8) * 4), false},
        {"icy-br:", std::to_string(info.bitrate / 1000), false},
    };
    // What every line needs without its cuttable text, and the final "\r\n".
    std::size_t reserved = 2;
    for (const auto& l : lines)
    {
        reserved += std::char_traits<char>::length(l.name) + 2 + (l.text ? 0 : l.value.size());
    }
    // Tested before subtracting because the unsigned difference would wrap to a huge room.
    std::size_t room = capacity > reserved ? capacity - reserved : 0;
    std::string block;
    for (const auto& l : lines)
    {
        std::string value = l.value;
        if (l.text)
        {
            value = utf8Prefix(value, room);
            room -= value.size();
        }
        block += l.name;
        block += value;
        block += "\r\n";
    }
    block += "\r\n";
    return block;
}

// Needed before another reply: with a leftover line count, feed() would no longer demand "OK" in
// the first line.
void icyReplyReader::reset()
{
    m_current.clear();
    m_last.clear();
    m_lines = 0;
    m_icyCaps = -1;
}

icyReplyReader::step icyReplyReader::feed(char byte)
{
    if (byte == '\r')
    {
        return step::more;
    }
    if (byte != '\n')
    {
        if (m_current.size() >= icyControlCapacity)
        {
            return step::tooLong;
        }
        m_current += byte;
        return step::more;
    }
    // An empty line leaves m_last alone once a line was accepted, so lastLine() still gives the
    // reply's final text.
    if (m_current.empty())
    {
        // An empty line before any other ends nothing useful: the first line
        // must carry the answer.
        if (m_lines == 0)
        {
            m_last.clear();
            return step::refused;
        }
        return step::accepted;
    }
    m_last = std::move(m_current);
    // A moved-from string has unspecified content, so it is cleared before the next line collects
    // in it.
    m_current.clear();
    if (m_lines == 0 && m_last.find("OK") == std::string::npos)
    {
        return step::refused;
    }
    constexpr std::size_t capsLength = 9; // "icy-caps:"
    if (m_last.size() >= capsLength && toLower(m_last.substr(0, capsLength)) == "icy-caps:")
    {
        // Text without a leading number gives 0, which differs from the -1 that means no such line
        // came.
        m_icyCaps = std::strtol(m_last.c_str() + capsLength, nullptr, 10);
    }
    // A refused first line returns earlier and is not counted.
    ++m_lines;
    return step::line;
}
