/*
 * Checks the texts of the source login without a network: the header block and password line a
 * client sends, and the reader that judges the server's reply byte by byte. The header tests start
 * from sampleInfo and vary the encoder, the bitrate or the text lengths. The reply tests feed a
 * table of replies to a fresh reader each and compare its final step and what it recorded.
 */
#include "broadcast/calyxtone/icySourceLogin.h"

#include "runtime/text/uniString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

icyStreamInfo sampleInfo(const std::string& encoder, int bitrate)
{
    icyStreamInfo info;
    info.name = "Station";
    info.genre = "Jazz";
    info.url = "http://example.org/";
    info.irc = "#irc";
    info.icq = "123";
    info.aim = "aim";
    info.pub = 1;
    info.encoder = encoder;
    info.bitrate = bitrate;
    return info;
}

TEST(icySourceLoginTest, headerBlockListsTheStreamInOrder)
{
    EXPECT_EQ(icyHeaderBlock(sampleInfo("mp3", 96000)),
              "icy-name:Station\r\nicy-genre:Jazz\r\nicy-url:http://example.org/\r\nicy-irc:#irc\r\n"
              "icy-icq:123\r\nicy-aim:aim\r\nicy-pub:1\r\ncontent-type:audio/mpeg\r\n"
              "icy-prebuffer:48000\r\nicy-br:96\r\n\r\n");
}

// The prebuffer is bitrate / 8 * 4 in whole numbers, divided first: 56700 / 8 gives 7087, times 4
// is 28348, not 28350. icy-br drops the remainder as well, so 56700 becomes 56.
TEST(icySourceLoginTest, contentTypeAndRatesFollowTheEndpoint)
{
    struct
    {
        const char* encoder;
        int bitrate;
        const char* expected;
    } cases[] = {
        {"mp3", 128000, "content-type:audio/mpeg\r\nicy-prebuffer:64000\r\nicy-br:128\r\n"},
        {"aacp", 48000, "content-type:audio/aacp\r\nicy-prebuffer:24000\r\nicy-br:48\r\n"},
        {"aac", 8000, "content-type:audio/aac\r\nicy-prebuffer:4000\r\nicy-br:8\r\n"},
        {"mp3", 56700, "content-type:audio/mpeg\r\nicy-prebuffer:28348\r\nicy-br:56\r\n"},
    };
    for (const auto& c : cases)
    {
        EXPECT_NE(icyHeaderBlock(sampleInfo(c.encoder, c.bitrate)).find(c.expected), std::string::npos)
            << c.encoder << " " << c.bitrate;
    }
}

// Texts too long for the buffer are shortened, but the fields that follow them and the closing
// blank line must survive whole. Room goes to the texts in order, so a name of 6001 bytes leaves
// none for the genre.
TEST(icySourceLoginTest, longTextsAreCutOnCharacterBoundariesToFitTheBuffer)
{
    icyStreamInfo info = sampleInfo("mp3", 128000);
    std::string accented;
    for (int i = 0; i < 3000; ++i)
    {
        accented += "\xC3\xA9"; // é
    }
    info.name = "A" + accented; // odd length, so a plain cut would split a character
    info.genre = accented;
    info.aim = accented;
    const std::string block = icyHeaderBlock(info, icyControlCapacity);
    EXPECT_LE(block.size(), icyControlCapacity);
    // The block must also be nearly full: giving up a split two-byte character costs a byte or so,
    // not a whole field.
    EXPECT_GE(block.size(), icyControlCapacity - 2);
    EXPECT_NO_THROW(uniString::validateUTF8(uniString::utf8(block), false));
    EXPECT_NE(
        block.find("\r\nicy-pub:1\r\ncontent-type:audio/mpeg\r\nicy-prebuffer:64000\r\nicy-br:128\r\n\r\n"),
        std::string::npos);
    EXPECT_EQ(block.rfind("\r\n\r\n"), block.size() - 4);
    EXPECT_NE(block.find("icy-genre:\r\n"), std::string::npos) << "the name took all the room";
}

TEST(icySourceLoginTest, utf8PrefixNeverSplitsACharacter)
{
    // The literal is in two pieces because a "b" right after \xAC would be read as another hex
    // digit. The text is 5 bytes long: 1 for "a", 3 for the euro sign and 1 for "b".
    const std::string text = "a\xE2\x82\xAC"
                             "b"; // a € b
    EXPECT_EQ(utf8Prefix(text, 10), text);
    EXPECT_EQ(utf8Prefix(text, 4), "a\xE2\x82\xAC");
    // Three bytes would end inside the euro sign, so the cut moves back to just after "a".
    EXPECT_EQ(utf8Prefix(text, 3), "a");
    EXPECT_EQ(utf8Prefix(text, 2), "a");
    EXPECT_EQ(utf8Prefix(text, 1), "a");
    EXPECT_EQ(utf8Prefix(text, 0), "");
}

TEST(icySourceLoginTest, passwordLineEndsInCrLf)
{
    EXPECT_EQ(icyPasswordLine("secret"), "secret\r\n");
}

// `lines` counts accepted lines only, `caps` is -1 when no icy-caps line was completed, and
// `lastLine` also holds a refused line, so that it can be reported.
struct replyCase
{
    std::string reply;
    icyReplyReader::step last;
    int lines;
    long caps;
    const char* lastLine;
};

// The first line decides between login and refusal, and its OK is case-sensitive, while the
// icy-caps name is not. Acceptance comes only with the blank line. Carriage returns are skipped
// wherever they stand, and a line counts once its line feed arrives, so "icy-caps:11\r" leaves
// caps at -1.
const std::vector<replyCase>& replyCases()
{
    static const std::vector<replyCase> cases = {
        {"OK2\r\nicy-caps:11\r\n\r\n", icyReplyReader::step::accepted, 2, 11, "icy-caps:11"},
        {"OK2\nICY-CAPS: 7\n\n", icyReplyReader::step::accepted, 2, 7, "ICY-CAPS: 7"},
        {"OK\r\n\r\n", icyReplyReader::step::accepted, 1, -1, "OK"},
        {"HTTP/1.0 200 OK\r\nServer: x\r\n\r\n", icyReplyReader::step::accepted, 2, -1, "Server: x"},
        {"invalid password\r\n", icyReplyReader::step::refused, 0, -1, "invalid password"},
        {"ok2\r\n", icyReplyReader::step::refused, 0, -1, "ok2"},
        {"\r\n", icyReplyReader::step::refused, 0, -1, ""},
        {"O\rK2\r\n", icyReplyReader::step::line, 1, -1, "OK2"},
        {"OK2\r\nicy-caps:11\r", icyReplyReader::step::more, 1, -1, "OK2"},
        {"OK2\r\n" + std::string(icyControlCapacity + 1, 'x'), icyReplyReader::step::tooLong, 1, -1, "OK2"},
    };
    return cases;
}

TEST(icySourceLoginTest, replyReaderAcceptsOkAndRefusesTheRest)
{
    for (const auto& c : replyCases())
    {
        SCOPED_TRACE(c.reply.substr(0, 40));
        icyReplyReader reader;
        icyReplyReader::step last = icyReplyReader::step::more;
        for (char byte : c.reply)
        {
            last = reader.feed(byte);
            // These three steps are final, so feeding stops there. For `line` and `more` the loop
            // goes on, and replies that end early leave one of them as the last step.
            if (last == icyReplyReader::step::refused || last == icyReplyReader::step::tooLong ||
                last == icyReplyReader::step::accepted)
            {
                break;
            }
        }
        EXPECT_EQ(last, c.last);
        EXPECT_EQ(reader.lineCount(), c.lines);
        EXPECT_EQ(reader.icyCaps(), c.caps);
        EXPECT_EQ(reader.lastLine(), c.lastLine);
    }
}

} // namespace
