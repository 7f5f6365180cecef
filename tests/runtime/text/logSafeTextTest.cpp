// Texts from peers, servers and files on their way into a log line: what a
// terminal or a log reader would act on is shown escaped, the result is
// valid UTF-8 and short, and a whole message is held to its limit.
#include "runtime/logging/message.h"
#include "runtime/text/logSafeText.h"
#include "runtime/text/utf8Check.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(LogSafeText, ControlsAndBrokenUtf8AreShownEscaped)
{
    const struct
    {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain name", "plain name"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {"a\rb\nc", "a\\rb\\nc"},
        {"\x1B[31mred\x07\x7F", "\\x1B[31mred\\x07\\x7F"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"tab\there", "tab\\x09here"},
        // C1 controls (a CSI among them) in their UTF-8 form.
        {"\xC2\x9B" "2J\xC2\x85", "\\u009B2J\\u0085"},
        // Bytes that are no UTF-8: a lone continuation, a cut sequence, an
        // overlong form, a surrogate, Latin-1.
        {"\x80", "\\x80"},
        {"ab\xE2\x82", "ab\\xE2\\x82"},
        {"\xC0\xAF", "\\xC0\\xAF"},
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"na\xEFve caf\xE9", "na\\xEFve caf\\xE9"},
    };
    for (const auto& c : cases)
    {
        const std::string shown = logSafeText(c.in);
        EXPECT_EQ(shown, c.out) << c.in;
        EXPECT_TRUE(isWellFormedUTF8(shown)) << c.in;
    }
}

TEST(LogSafeText, LongTextIsCutOnACharacterBoundary)
{
    const std::string shown = logSafeText(std::string(5 * 1024 * 1024, 'x'));
    EXPECT_EQ(shown, std::string(longestLoggedText, 'x') + "...");

    // An escape or a character is never split by the cut.
    const std::string euros = logSafeText(std::string(255, 'a') + "\xE2\x82\xAC" + "b");
    EXPECT_EQ(euros, std::string(255, 'a') + "...");
    const std::string escaped = logSafeText(std::string(254, 'a') + "\x01" + "b");
    EXPECT_EQ(escaped, std::string(254, 'a') + "...");
    EXPECT_EQ(logSafeText("abcdef", 4), "abcd...");
    EXPECT_EQ(logSafeText(std::string(longestLoggedText, 'y')), std::string(longestLoggedText, 'y'));
}

TEST(LogSafeText, EveryMessageKeepsItsLineBreaksButNothingElseRaw)
{
    const auto text = [](const Zelk_logger::message& m) { return m.fields().at("msg").toStdString(); };
    EXPECT_EQ(text(makeInfoMessage("Playlist registry: a\nb\tc")), "Playlist registry: a\nb\tc");
    EXPECT_EQ(text(makeErrorMessage("bad \r\x1B[2J \xFF")), "bad \\r\\x1B[2J \\xFF");
    const std::string huge = text(makeWarningMessage(std::string(5 * 1024 * 1024, 'n')));
    EXPECT_EQ(huge, std::string(longestLogMessage, 'n') + "...");
}

} // namespace
