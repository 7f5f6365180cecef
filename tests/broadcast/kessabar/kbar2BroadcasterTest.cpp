#include "broadcast/kessabar/kbar2Broadcaster.h"

#include "broadcast/broadcaster/broadcastStallManager.h"
#include "broadcast/encoders/encoderBuffer.h"
#include "broadcast/kessabar/kbarMessage.h"
#include "broadcast/kessabar/kbarMetadataForms.h"
#include "metadata/model/metadataText.h"
#include "sources/kessabar/kbarFrame.h"
#include "config/access/config.h"
#include "metadata/model/frameFactory.h"
#include "runtime/threads/Tthread.h"
#include "runtime/sync/quitFlag.h"
#include "tests/support/eventually.h"
#include "tests/broadcast/kbarScriptedServer.h"
#include "tests/support/errorText.h"
#include "tests/support/logCapture.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using server = testSupport::kbarScriptedServer;

// The audio the fake encoder makes: a byte sequence with no short period,
// so a lost, doubled or reordered piece shows.
unsigned char patternByte(std::size_t i)
{
    // i * 7 alone repeats after 256 bytes; the i / 251 term shifts it by one every 251 bytes, so
    // byte 0 is 0 while byte 256 is 1792 + 1, which is 1 after the mask. The whole sequence
    // repeats after 251 * 256 = 64256 bytes.
    return static_cast<unsigned char>((i * 7u + i / 251u) & 0xffu);
}

// Compares with the pattern as it runs from offset start, so passing 0 also proves that the first
// bytes were not lost. Empty audio counts as a match, which is why callers first wait until enough
// bytes have arrived.
bool isPatternFrom(const std::string& audio, std::size_t start)
{
    for (std::size_t i = 0; i < audio.size(); ++i)
    {
        if (static_cast<unsigned char>(audio[i]) != patternByte(start + i))
        {
            return false;
        }
    }
    return true;
}

// Keeps the ring topped up with the pattern, as an encoder would.
class ringFeeder
{
public:
    explicit ringFeeder(encoderBuffer& ring) : m_ring(ring)
    {
        // Started in the body, not in the initializer list, so m_stop and m_written are
        // initialized before the loop reads them, whatever the order of the members.
        m_thread = std::thread(
            [this]
            {
                std::vector<unsigned char> block(4096);
                while (!m_stop)
                {
                    // A block is made only once the ring has room for all of it. m_written
                    // advances with every byte made, so a block that did not fit would leave a
                    // hole in the pattern and look like lost audio. This thread is the ring's
                    // writer, so the room found here cannot shrink before the write.
                    if (m_ring.freeSpaceLocked() >= block.size())
                    {
                        for (auto& b : block)
                        {
                            b = patternByte(m_written++);
                        }
                        m_ring.write(block.data(), static_cast<std::uint32_t>(block.size()));
                    }
                    else
                    {
                        std::this_thread::sleep_for(5ms);
                    }
                }
            });
    }
    ~ringFeeder()
    {
        // Has to come before the join, since the loop ends on this flag alone. The ring is held by
        // reference and must outlive the feeder; the fixture's ring does, because feeders are
        // locals of the test body.
        m_stop = true;
        m_thread.join();
    }

private:
    encoderBuffer& m_ring;
    std::atomic<bool> m_stop{false};
    std::size_t m_written = 0;
    std::thread m_thread;
};

// Gives each test its own ring, log capture and broadcaster. Locals of a test body, such as the
// server and the feeder, are gone before the fixture's destructor runs, so a test that ends
// without stop() leaves the broadcaster running for a moment without them.
class kbarTest : public ::testing::Test
{
protected:
    // Joins the broadcaster thread while the ring, the stall manager and the log it works with
    // still exist.
    ~kbarTest() override { stop(); }

    // The bitrate of 128000 bits is 16000 bytes of audio a second, and the packet limit and timing
    // figures in the tests below rest on that. The protocol version and the encoder are chosen
    // separately: the audio message type follows the encoder, so a 2.0 session with "aacp" still
    // sends 0x8003.
    kbar2Broadcaster::settings settingsFor(const server& s, bool v21, const char* encoder = "aacp")
    {
        kbar2Broadcaster::settings k;
        k.host = "127.0.0.1";
        k.port = s.port();
        k.streamId = 1;
        k.userId = "station";
        k.auth = "secret";
        k.encoderType = encoder;
        k.bitrate = 128000;
        k.radioMetadata = true;
        k.newMetadata = true;
        k.kbar21 = v21;
        return k;
    }

    // Copies the two timeouts into the broadcaster, so a test that wants shorter ones sets the
    // members first. The returned reference is valid until stop() destroys the object. The "ep"
    // given here is the name that shows as "[ep]" in the expected log lines.
    kbar2Broadcaster& start(const kbar2Broadcaster::settings& k)
    {
        kbar2Broadcaster::timing t;
        t.replyTimeout = replyTimeout;
        t.noProgress = noProgress;
        m_broadcaster = std::make_unique<Tthread<kbar2Broadcaster>>(kbar2Broadcaster::links{stalls, {}, "ep"},
                                                                    k, &ring, t);
        m_broadcaster->start();
        return *m_broadcaster;
    }

    // The order matters: the quit flag is raised, the thread joined, the object destroyed, and
    // only then is the flag lowered, or the next start() would be told to quit at once. Calling it
    // again, as the destructor does after an explicit stop(), finds no broadcaster and just lowers
    // the flag.
    void stop()
    {
        if (m_broadcaster)
        {
            setQuitRequested(true);
            m_broadcaster->join();
            m_broadcaster.reset();
        }
        setQuitRequested(false);
    }

    // Polls the thread's name, which carries the status, for an exact match every 10 ms. A status
    // that lasts less than that can be missed, so it suits states that hold for a while. start()
    // must have run, as m_broadcaster is used without a check.
    bool waitForStatus(const std::string& status, std::chrono::milliseconds limit = 20s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (m_broadcaster->getName().toStdString() == status)
            {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Collects the message types up to the first audio message, 0x7000 or 0x8003, which leaves the
    // handshake in the order it was sent. Without any audio the result is the types of all
    // messages.
    static std::vector<std::uint16_t> typesBeforeData(const server::connection& c)
    {
        std::vector<std::uint16_t> types;
        for (const auto& m : c.messages)
        {
            if (m.type == 0x7000 || m.type == 0x8003)
            {
                break;
            }
            types.push_back(m.type);
        }
        return types;
    }

    // Returns the first payload of that type. The "(none)" text keeps a message that was not sent
    // apart from one sent empty, so comparing 0x1006 with "" also proves that it went out.
    static std::string payloadOf(const server::connection& c, std::uint16_t type)
    {
        for (const auto& m : c.messages)
        {
            if (m.type == type)
            {
                return m.payload;
            }
        }
        return "(none)";
    }

    // Long enough by default not to cut in on a slow machine; the tests about silence and slow
    // servers shorten them before start().
    std::chrono::milliseconds replyTimeout{15s};
    std::chrono::milliseconds noProgress{15s};
    testSupport::logCapture log;
    broadcastStallManager stalls{20ms};
    encoderBuffer ring;
    // Declared last so that it is destroyed first: the broadcaster holds a pointer to the ring and
    // was given the stall manager.
    std::unique_ptr<Tthread<kbar2Broadcaster>> m_broadcaster;
};

// The field cases fix the splitting rule: a trailing empty field vanishes ("ACK:" gives one field)
// while an inner one stays ("NAK::x" gives three), and a closing NUL inside the payload is not
// part of the last field. A whole "ACK" frame is 10 bytes, so cutting it to 9 makes it too short,
// and adding "x" restores the length but not the final zero byte.
TEST(kbarMessageTest, repliesSplitIntoFieldsAndMalformedFramesAreNamed)
{
    const struct
    {
        std::string frame;
        std::vector<std::string> fields;
        const char* error;
    } cases[] = {
        {server::frame(0x1001, "ACK"), {"ACK"}, ""},
        {server::frame(0x1001, "ACK:"), {"ACK"}, ""},
        {server::frame(0x1001, "NAK::x"), {"NAK", "", "x"}, ""},
        {server::frame(0x1008, std::string("ACK:8192\0", 9)), {"ACK", "8192"}, ""},
        {server::frame(0x1001, ""), {}, "Kessabar No response data in kbar response message"},
        {std::string("\x5A\x00\x10", 3), {}, "Kessabar response message is too short"},
        {server::frame(0x1001, "ACK").substr(0, 9),
         {},
         "Kessabar response message is shorter than header indicates"},
        {server::frame(0x1001, "ACK").substr(0, 9) + "x",
         {},
         "Kessabar response message is not null terminated"},
    };
    for (const auto& c : cases)
    {
        std::uint16_t type = 0;
        std::vector<std::string> fields;
        // fields is assigned only when parseResponse returns normally, so a malformed frame leaves
        // it empty, as the table expects. An empty error text stands for success.
        const std::string error = testSupport::errorText(
            [&]
            {
                fields = kbarMessage::parseResponse(reinterpret_cast<const unsigned char*>(c.frame.data()),
                                                    static_cast<int>(c.frame.size()), type);
            });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(fields, c.fields);
    }
}

TEST(kbarMessageTest, credentialsAreEncipheredWithPublishedXtea)
{
    // The published XTEA test vector.
    const std::string key("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);
    // The key is built with an explicit length because it begins with a NUL byte. Eight bytes of
    // text fill one block exactly and give 16 hex digits, with no further block for padding.
    EXPECT_EQ(kbarFrame::encipherHex("ABCDEFGH", key), "497df3d072612cb5");
    // The cipher works on 8-byte blocks, each giving 16 hex digits: no text gives none, the 7
    // bytes of "station" one block, and the 9 bytes of "nine byte" two blocks, so 32 digits. The
    // keys cover one shorter than 16 bytes and one longer.
    const struct
    {
        std::string text;
        std::string key;
        std::size_t digits;
    } cases[] = {{"", "k", 0}, {"station", "short", 16}, {"nine byte", "0123456789abcdef+ignored", 32}};
    for (const auto& c : cases)
    {
        const std::string hex = kbarFrame::encipherHex(c.text, c.key);
        EXPECT_EQ(hex.size(), c.digits) << c.text;
        EXPECT_EQ(server::decipherHex(hex, c.key), c.text) << "a server deciphers what was sent";
    }
    EXPECT_EQ(kbarFrame::encipherHex("x", "0123456789abcdef"),
              kbarFrame::encipherHex("x", "0123456789abcdef-more"))
        << "only the first 16 key bytes count";
}

TEST_F(kbarTest, logsInSetsUpAndStreamsTheEncodedAudioOnBothVersions)
{
    const struct
    {
        bool v21;
        const char* encoder;
        std::vector<std::uint16_t> sequence;
        std::uint16_t dataType;
    } cases[] = {
        {true,
         "aacp",
         {0x1009, 0x1001, 0x1040, 0x1002, 0x1003, 0x1008, 0x1100, 0x1101, 0x1102, 0x1103, 0x1006, 0x1004},
         0x8003},
        {false,
         "mp3",
         {0x1001, 0x1002, 0x1003, 0x1008, 0x1100, 0x1101, 0x1102, 0x1103, 0x1006, 0x1004},
         0x7000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.v21 ? "2.1" : "2.0");
        // Empties the ring of what the previous round left. The new feeder starts again at pattern
        // byte 0, so leftovers would reach the server first and fail the check that the audio
        // matches from 0. Nothing else touches the ring here, as the last round's broadcaster and
        // feeder are gone.
        std::vector<char> rest(65536);
        while (ring.read(rest.data(), static_cast<std::uint32_t>(rest.size())) > 0)
        {
        }
        server kbar({});
        ringFeeder feeder(ring);
        kbar2Broadcaster& b = start(settingsFor(kbar, c.v21, c.encoder));
        EXPECT_EQ(b.typeName().toStdString(), "Calyxtone 2.0/2.1");
        ASSERT_TRUE(
            kbar.waitFor([](const auto& cs) { return !cs.empty() && cs[0].audio.size() > 30000; }, 20s))
            << log.text();
        EXPECT_TRUE(waitForStatus("OK"));
        // Taken by value, so the checks below look at one fixed state while the stream goes on.
        const auto conn = kbar.connections().at(0);
        EXPECT_TRUE(conn.loggedIn) << conn.loginUser << " / " << conn.loginAuth;
        EXPECT_EQ(typesBeforeData(conn), c.sequence);
        // The explicit lengths keep the closing NUL in the expected text: "128000:128000" is 13
        // characters and the payload 14 bytes. The ICY text further down is compared without one.
        EXPECT_EQ(payloadOf(conn, 0x1002), std::string("128000:128000\0", 14));
        EXPECT_EQ(payloadOf(conn, 0x1003), std::string("320:0\0", 6));
        EXPECT_EQ(payloadOf(conn, 0x1008), std::string("16377:0\0", 8));
        EXPECT_EQ(payloadOf(conn, 0x1100), gConfig.streamtitle().toStdString());
        EXPECT_EQ(payloadOf(conn, 0x1006), "");
        if (c.v21)
        {
            EXPECT_EQ(payloadOf(conn, 0x1040), std::string("audio/aacp\0", 11));
        }
        // Audio messages must carry the one type that fits the encoder, 0x8003 for "aacp" and
        // 0x7000 for "mp3", and at most 128000 / 8 = 16000 bytes.
        for (const auto& m : conn.messages)
        {
            if (m.type == 0x7000 || m.type == 0x8003)
            {
                EXPECT_EQ(m.type, c.dataType);
                EXPECT_LE(m.payload.size(), 16000u) << "a packet holds at most a second of audio";
            }
        }
        EXPECT_TRUE(isPatternFrom(conn.audio, 0)) << "the audio arrives complete and in order";
        EXPECT_TRUE(conn.protocolErrors.empty());
        // The count grows once a send has returned, which may be after the server read it.
        EXPECT_TRUE(testSupport::eventually([&] { return b.getBytesSent() > 30000u; })) << b.getBytesSent();
        EXPECT_EQ(log.text().find("secret"), std::string::npos) << "the auth text is never logged";
        EXPECT_EQ(log.text().find("0123456789abcdef"), std::string::npos) << "nor the cipher key";
        // The fixture outlives the round, so the broadcaster has to be stopped here, before this
        // round's feeder and server go away and the next round drains the ring.
        stop();
    }
}

// Whether a line carries the broadcaster's "[KBAR2] <n> " prefix more than once.
bool prefixTwice(const std::string& lines)
{
    std::size_t start = 0;
    while (start < lines.size())
    {
        // The last line may have no newline: find then gives npos, min turns that into the size,
        // and start moves past the end, which finishes the loop.
        const std::size_t end = std::min(lines.find('\n', start), lines.size());
        const std::string line = lines.substr(start, end - start);
        // The second search begins one character after the first hit, so the same prefix is not
        // found twice. Lines without the prefix pass.
        const std::size_t first = line.find("[KBAR2] ");
        if (first != std::string::npos && line.find("[KBAR2] ", first + 1) != std::string::npos)
        {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Walks through the handshake and makes one step fail per case, by a refusal, an unknown word, too
// few fields or an unusable value. Each must end the connection with its own reason, and the next
// connection must reach the audio. In the 0x1001 refusal the reason is the third field; in the
// other refusals that give one it is the second.
TEST_F(kbarTest, aRefusedStepDisconnectsAndTheNextConnectionSucceeds)
{
    const struct
    {
        std::uint16_t type;
        const char* reply;
        const char* status;
    } cases[] = {
        {0x1009, "NAK:no cipher", "Disconnected - Cipher response failed because no cipher"},
        {0x1009, "MAYBE:x", "Disconnected - Unknown cipher response [MAYBE]"},
        {0x1001, "NAK:0:Bad credentials", "Disconnected - Authentication failed because Bad credentials"},
        {0x1001, "ACK:2.1",
         "Disconnected - Badly formed authentication response. Needs 3 fields, only 2 received"},
        {0x1040, "NAK:no such type", "Disconnected - Mime type failed because no such type"},
        {0x1002, "NAK:too fast", "Disconnected - Broadcast setup failed because too fast"},
        {0x1003, "ACK",
         "Disconnected - Badly formed negotiate buffer size response. Needs 2 fields, only 1 "
         "received"},
        {0x1008, "ACK:16378", "Disconnected - Negotiated payload size larger than internal maximum"},
        {0x1008, "ACK:0", "Disconnected - Negotiated payload size 0 is below the smallest usable size 64"},
        {0x1100, "NAK", "Disconnected - Badly formed ICY-NAME response. Needs 2 fields, only 1 received"},
        {0x1006, "NAK:busy", "Disconnected - Metadata failed because busy"},
        {0x1004, "NAK:full", "Disconnected - Standby failed because full"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.reply);
        server::script s;
        // Applies to the first connection alone. The second gets the server's usual answers, so
        // audio on it shows that the broadcaster recovered without help.
        s.firstConnectionReplies[c.type] = c.reply;
        server kbar(s);
        ringFeeder feeder(ring);
        start(settingsFor(kbar, true));
        ASSERT_TRUE(
            kbar.waitFor([](const auto& cs) { return cs.size() >= 2 && cs[1].audio.size() > 1000; }, 30s))
            << log.text();
        // The status keeps the reason until the next connection negotiates.
        const std::string reason = std::string(c.status).substr(std::string("Disconnected - ").size());
        // The line names the endpoint and the server as well.
        EXPECT_TRUE(
            log.waitFor('E', "[ep] " + reason + " (127.0.0.1:" + std::to_string(kbar.port()) + ")", 30s))
            << log.text();
        EXPECT_FALSE(prefixTwice(log.text())) << log.text();
        EXPECT_TRUE(waitForStatus("OK"));
        stop();
    }
}

TEST_F(kbarTest, aFailedConnectNamesTheServerAndTheCause)
{
    // A server is created just to obtain a port number and is destroyed at the end of the inner
    // scope. Nothing listens on the port after that, so the connect is refused at once and does
    // not have to time out.
    int port = 0;
    {
        server::script s;
        server closed(s);
        port = closed.port();
    }
    // No login data is set, as the connect fails before any of it would be needed.
    kbar2Broadcaster::settings k;
    k.host = "127.0.0.1";
    k.port = port;
    k.encoderType = "aacp";
    k.bitrate = 128000;
    start(k);
    EXPECT_TRUE(log.waitFor('W',
                            "[ep] Error connecting to stream host [waiting 30s] (127.0.0.1:" +
                                std::to_string(port) + ": Connection refused)",
                            30s))
        << log.text();
    // The status can still be read here because the broadcaster waits 30 seconds before its next
    // attempt, as the log line says.
    EXPECT_TRUE(waitForStatus("Disconnected - Error connecting to stream host"));
    stop();
}

// A well-formed refusal of 0x1101 leaves the session up: audio follows and the connection count
// stays at one. This differs from the bare "NAK" to 0x1100 in the refusal table above, which has
// too few fields and disconnects.
TEST_F(kbarTest, aRefusedIcyTextIsOnlyAWarning)
{
    server::script s;
    s.firstConnectionReplies[0x1101] = "NAK:genre not allowed";
    server kbar(s);
    ringFeeder feeder(ring);
    start(settingsFor(kbar, false));
    ASSERT_TRUE(kbar.waitFor([](const auto& cs) { return !cs.empty() && cs[0].audio.size() > 1000; }, 20s));
    EXPECT_TRUE(log.waitFor('W', "ICY-GENRE failed because genre not allowed", 30s));
    EXPECT_EQ(kbar.connectionCount(), 1u);
}

TEST_F(kbarTest, aServerThatNeverAnswersIsLeftAndTriedAgain)
{
    // Must be set before start(), which copies it. With the default of 15 seconds, leaving the
    // silent connection would take up half of the 30 seconds allowed below.
    replyTimeout = 300ms;
    server::script s;
    s.silentFirstConnection = true;
    server kbar(s);
    ringFeeder feeder(ring);
    start(settingsFor(kbar, true));
    ASSERT_TRUE(kbar.waitFor([](const auto& cs) { return cs.size() >= 2 && cs[1].audio.size() > 1000; }, 30s))
        << log.text();
    EXPECT_TRUE(log.waitFor('E', "No answer from stream host in time", 30s));
}

// due is in seconds on the clock of time(): the current time makes the title due at once, a later
// one holds it back. The artist is the same in all records, so the title alone tells them apart.
metadataRecord titleRecord(const std::string& title, int due)
{
    metadata tags;
    tags.set("TIT2", createMetaValue(frameFactoryMap, "TIT2", {title}));
    tags.set("TPE1", createMetaValue(frameFactoryMap, "TPE1", {"The Artist"}));
    return metadataRecord("/music/track.mp3", tags, due);
}

// With a payload of 100 bytes, 6 go to the piece header and 94 are left for text, so the title
// with its artist and markup needs more than one piece in either form.
TEST_F(kbarTest, titlesGoOutInBothFormsCutIntoPiecesOfTheNegotiatedSize)
{
    server::script s;
    s.payloadReply = "ACK:100";
    server kbar(s);
    ringFeeder feeder(ring);
    kbar2Broadcaster& b = start(settingsFor(kbar, true));
    // Once the status is "OK" the first connection exists, so the conditions below may use cs[0]
    // without checking for an empty list. Later tests rely on the same wait.
    ASSERT_TRUE(waitForStatus("OK"));
    const std::string title =
        "A Long Song Title That Needs More Than One Piece Of Ninety Four Bytes To Travel";
    b.queueMetadataRecord(titleRecord(title, static_cast<int>(std::time(nullptr))));
    ASSERT_TRUE(kbar.waitFor(
        [](const auto& cs) {
            return !server::metadataTexts(cs[0], 0x3901).empty() &&
                   !server::metadataTexts(cs[0], 0x3902).empty();
        },
        10s))
        << log.text();
    const auto conn = kbar.connections().at(0);
    for (std::uint16_t type : {std::uint16_t(0x3901), std::uint16_t(0x3902)})
    {
        const auto& pieces = conn.metadataPieces.at(type);
        ASSERT_GT(pieces.size(), 1u);
        for (std::size_t i = 0; i < pieces.size(); ++i)
        {
            // The six header bytes are three two-byte numbers, high byte first: the message id,
            // the number of pieces and the index counted from 1. For a message in three pieces
            // p[3] is 3 in each, and p[5] runs 1, 2, 3.
            const auto& p = pieces[i];
            EXPECT_LE(p.size(), 100u);
            EXPECT_EQ(p.substr(0, 2), std::string("\0\x01", 2)) << "message id 1";
            EXPECT_EQ(static_cast<std::size_t>(static_cast<unsigned char>(p[3])), pieces.size()) << "span";
            EXPECT_EQ(static_cast<std::size_t>(static_cast<unsigned char>(p[5])), i + 1) << "index";
        }
        // metadataTexts gives the pieces joined again, so a title cut at a piece border is still
        // found whole.
        const std::string text = server::metadataTexts(conn, type).at(0);
        EXPECT_NE(text.find(title), std::string::npos) << text;
        EXPECT_NE(text.find("The Artist"), std::string::npos) << text;
    }
    EXPECT_EQ(b.currentMetadata().tags.valueText("TIT2").toStdString(), title);
}

TEST_F(kbarTest, aTitleNotYetDueWaitsWhileTheAudioFlows)
{
    server kbar({});
    ringFeeder feeder(ring);
    kbar2Broadcaster& b = start(settingsFor(kbar, false));
    ASSERT_TRUE(waitForStatus("OK"));
    // Three seconds ahead leaves time for about 48000 bytes of audio at 16000 a second. The test
    // asks for more than 20000 ahead of the title, which is 1.25 seconds' worth.
    const int due = static_cast<int>(std::time(nullptr)) + 3;
    b.queueMetadataRecord(titleRecord("Later Song", due));
    ASSERT_TRUE(
        kbar.waitFor([](const auto& cs) { return !server::metadataTexts(cs[0], 0x3902).empty(); }, 15s));
    // On the due times' own clock (the coarse second of time() may lag it).
    EXPECT_GE(dueClockMilliseconds(), std::int64_t{due} * 1000);
    // Audio went out before the title did.
    const auto conn = kbar.connections().at(0);
    // Adds up the audio in the order the server received it and stops at the first title message
    // of either form. Only 0x8003 counts, the audio type of the "aacp" encoder used here.
    std::size_t audioBefore = 0;
    for (const auto& m : conn.messages)
    {
        if (m.type == 0x3901 || m.type == 0x3902)
        {
            break;
        }
        audioBefore += m.type == 0x8003 ? m.payload.size() : 0;
    }
    EXPECT_GT(audioBefore, 20000u);
}

// A DJ or an upstream giving hundreds of titles a second had every one of
// them sent in band, repeats included, long after their audio.
TEST_F(kbarTest, OfAFloodOfTitlesTheLatestOfEachSecondGoesOutAndARepeatNotAtAll)
{
    server kbar({});
    ringFeeder feeder(ring);
    kbar2Broadcaster& b = start(settingsFor(kbar, false));
    ASSERT_TRUE(waitForStatus("OK"));
    const int now = static_cast<int>(std::time(nullptr));
    // All 300 share one due second, so just the last, "Flood 299", may go out for it.
    for (int i = 0; i < 300; ++i)
    {
        b.queueMetadataRecord(titleRecord("Flood " + std::to_string(i), now + 1));
    }
    // The same title under a new due second is a repeat of what was just sent. If it went out, it
    // would come second in the list, and the comparison at the end would show "Flood 299" twice.
    for (int i = 0; i < 300; ++i)
    {
        b.queueMetadataRecord(titleRecord("Flood 299", now + 2));
    }
    b.queueMetadataRecord(titleRecord("Last", now + 3));
    // Reduces each text to its title: "Last", or the 9 characters from "Flood" on, the exact
    // length of "Flood 299".
    const auto titles = [](const auto& connection)
    {
        std::vector<std::string> found;
        for (const std::string& text : server::metadataTexts(connection, 0x3902))
        {
            found.push_back(text.find("Last") != std::string::npos ? "Last" : text.substr(text.find("Flood"), 9));
        }
        return found;
    };
    ASSERT_TRUE(kbar.waitFor([&](const auto& cs) { return titles(cs[0]).size() >= 2; }, 20s)) << log.text();
    EXPECT_EQ(titles(kbar.connections().at(0)), (std::vector<std::string>{"Flood 299", "Last"}));
}

// Titles already due (their audio is on air) went out as fast as the
// server took them.
TEST_F(kbarTest, TitlesThatChangeFasterGoOutOnceASecondAsTheLatest)
{
    server kbar({});
    ringFeeder feeder(ring);
    kbar2Broadcaster& b = start(settingsFor(kbar, false));
    ASSERT_TRUE(waitForStatus("OK"));
    const int now = static_cast<int>(std::time(nullptr));
    // Builds a condition that looks at the newest title only. The inner lambda copies title,
    // because it outlives the call that made it.
    const auto sent = [&](const std::string& title)
    {
        return [title](const auto& cs)
        {
            const auto texts = server::metadataTexts(cs[0], 0x3902);
            return !texts.empty() && texts.back().find(title) != std::string::npos;
        };
    };
    b.queueMetadataRecord(titleRecord("First", now));
    ASSERT_TRUE(kbar.waitFor(sent("First"), 10s)) << log.text();
    // Taken when the server is seen to have "First", which is a little after it was sent. The
    // measured gap is therefore shorter than the real one, and the check below asks for 900 ms,
    // not a full second.
    const auto first = std::chrono::steady_clock::now();
    for (const char* title : {"Second", "Third", "Latest"})
    {
        b.queueMetadataRecord(titleRecord(title, now));
    }
    ASSERT_TRUE(kbar.waitFor(sent("Latest"), 10s)) << log.text();
    EXPECT_GE(std::chrono::steady_clock::now() - first, 900ms) << "not before a second has passed";
    // Four titles were queued and two arrive: "Second" and "Third" were replaced by "Latest" while
    // they waited.
    EXPECT_EQ(server::metadataTexts(kbar.connections().at(0), 0x3902).size(), 2u);
}

// A title whose 0x3901 form fits 32 pieces of (payload - 6) bytes while its
// 0x3902 form does not.
std::string titleTooLargeForTheNewFormOnly(std::size_t limit)
{
    // Searches downwards and returns the longest title that fits. Both sizes are measured in bytes
    // on the sanitized text, and a form that cannot be built counts as size 0. If no length fits
    // the condition the result is empty, which the caller asserts against.
    for (std::size_t n = limit; n > 0; --n)
    {
        const metadataRecord r = titleRecord(std::string(n, 'x'), 0);
        const std::size_t radio = sanitizeMetadataText(build3901Metadata(r).value_or("")).toStdString().size();
        const std::size_t fresh = sanitizeMetadataText(build3902Metadata(r).value_or("")).toStdString().size();
        if (radio <= limit && fresh > limit)
        {
            return std::string(n, 'x');
        }
    }
    return {};
}

TEST_F(kbarTest, aRecordTooLargeForThePacketsIsDroppedInBothFormsWithAWarning)
{
    // A payload of 64 leaves 58 bytes of text a piece after the 6-byte header, and 32 pieces hold
    // 58 * 32 = 1856 bytes. The 2000-byte title exceeds that in both forms, the computed one in
    // 0x3902 alone, and either way neither form may go out.
    const std::size_t limit = (64 - 6) * 32;
    const std::string newFormOnly = titleTooLargeForTheNewFormOnly(limit);
    ASSERT_FALSE(newFormOnly.empty());
    int round = 0;
    for (const std::string& big : {std::string(2000, 'x'), newFormOnly})
    {
        ++round;
        server::script s;
        s.payloadReply = "ACK:64";
        server kbar(s);
        ringFeeder feeder(ring);
        kbar2Broadcaster& b = start(settingsFor(kbar, false));
        ASSERT_TRUE(waitForStatus("OK"));
        b.queueMetadataRecord(titleRecord(big, static_cast<int>(std::time(nullptr))));
        // A second later: one of the same second would take the large one's place.
        b.queueMetadataRecord(titleRecord("Small", static_cast<int>(std::time(nullptr)) + 1));
        // The log capture is shared by both rounds, so the counts add up: one warning after the
        // first round, two after the second. The exact count also shows that a record gives one
        // warning, not one per form.
        EXPECT_TRUE(log.waitFor('W', "Metadata is too large [", 10s, round));
        EXPECT_EQ(log.count('W', "Metadata is too large ["), round);
        ASSERT_TRUE(kbar.waitFor(
            [](const auto& cs) {
                return !server::metadataTexts(cs[0], 0x3901).empty() &&
                       !server::metadataTexts(cs[0], 0x3902).empty();
            },
            10s));
        for (std::uint16_t type : {std::uint16_t(0x3901), std::uint16_t(0x3902)})
        {
            // The first text of each form must be the small title; anything sent of the large
            // record would stand before it.
            const auto texts = server::metadataTexts(kbar.connections().at(0), type);
            EXPECT_NE(texts.front().find("Small"), std::string::npos)
                << type << " " << big.size() << ": nothing of the large record goes out";
        }
        EXPECT_EQ(kbar.connectionCount(), 1u);
        stop();
    }
}

TEST_F(kbarTest, aFormThatCannotBeBuiltIsLoggedEmptyAndTheOtherGoesOut)
{
    server kbar({});
    ringFeeder feeder(ring);
    kbar2Broadcaster& b = start(settingsFor(kbar, false));
    ASSERT_TRUE(waitForStatus("OK"));
    // The XML is left unclosed on purpose: 0x3901 passes the raw text on as it is, while 0x3902
    // cannot be built from it. The number is the current time, so the record is due at once.
    metadataRecord r;
    r.metadataXml = true;
    r.rawMetadata = "<metadata><TIT2>Unclosed";
    r.number = static_cast<int>(std::time(nullptr));
    b.queueMetadataRecord(r);
    // The newline right after "content=" is part of the text searched for, and it proves that
    // nothing was logged as content.
    EXPECT_TRUE(log.waitFor('I', "Sending metadata 3902 [0 bytes] content=\n", 10s)) << log.text();
    ASSERT_TRUE(
        kbar.waitFor([](const auto& cs) { return !server::metadataTexts(cs[0], 0x3901).empty(); }, 10s));
    EXPECT_EQ(server::metadataTexts(kbar.connections().at(0), 0x3901).front(), "<metadata><TIT2>Unclosed");
    EXPECT_TRUE(server::metadataTexts(kbar.connections().at(0), 0x3902).empty());
}

TEST_F(kbarTest, theTitleInForceIsSentAgainAfterTheServerDropsMidStream)
{
    server::script s;
    // At 16000 bytes a second, 40000 bytes are 2.5 seconds of audio, which leaves time for the
    // title to go out first. It is queued once, so its arrival on the second connection has to
    // come from the broadcaster's own memory of it.
    s.dropAfterAudioBytes = 40000;
    server kbar(s);
    ringFeeder feeder(ring);
    kbar2Broadcaster& b = start(settingsFor(kbar, true));
    ASSERT_TRUE(waitForStatus("OK"));
    b.queueMetadataRecord(titleRecord("Song Before The Drop", static_cast<int>(std::time(nullptr))));
    ASSERT_TRUE(kbar.waitFor(
        [](const auto& cs) { return cs.size() >= 2 && !server::metadataTexts(cs[1], 0x3902).empty(); }, 40s))
        << log.text();
    const auto conns = kbar.connections();
    EXPECT_NE(server::metadataTexts(conns[1], 0x3902).front().find("Song Before The Drop"),
              std::string::npos);
    // The loss may be noticed while reading or while sending, and each has its own message. The
    // second wait runs only if the first finds nothing within its 10 seconds.
    EXPECT_TRUE(log.waitFor('E', "Server went away", 10s) || log.waitFor('E', "socket send error.", 30s))
        << log.text();
    EXPECT_FALSE(prefixTwice(log.text())) << log.text();
    ASSERT_TRUE(kbar.waitFor([](const auto& cs) { return cs[1].audio.size() > 10000; }, 20s));
}

// A special file as the converter hands it over: open, on disk, now the
// broadcaster's.
FILE* specialFile(const std::string& path, const std::string& content)
{
    testSupport::writeFile(path, content);
    return std::fopen(path.c_str(), "r+b");
}

// Bytes repeat every 97 and start at the seed, so files with different seeds differ from the first
// byte on. The sums pass 127 (for 'a', 97 + 96 = 193), which puts bytes outside ASCII into the
// upload.
std::string fileContent(std::size_t bytes, char seed)
{
    std::string c(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i)
    {
        c[i] = static_cast<char>(seed + static_cast<char>(i % 97));
    }
    return c;
}

TEST_F(kbarTest, introAndBackupUploadToASlowReaderWhileTheAudioGoesOn)
{
    server::script s;
    // 2048 bytes every 10 ms is at most about 200 kB a second: well above the 16000 the audio
    // needs, yet slow enough to spread the 120000-byte intro over more than half a second, so
    // audio has to share the connection with it.
    s.slowReadBytes = 2048;
    s.slowReadPause = 10ms;
    server kbar(s);
    testSupport::tempDir dir;
    ringFeeder feeder(ring);
    kbar2Broadcaster& b = start(settingsFor(kbar, true));
    ASSERT_TRUE(waitForStatus("OK"));
    const std::string intro = fileContent(120000, 'a');
    // Exactly the 16377 bytes the broadcaster proposes as payload size, the border case for one
    // packet. The intro is far larger and has to be split.
    const std::string backup = fileContent(16377, 'B');
    const std::string introPath = dir.file("sfc-intro");
    // The last argument picks the kind, 1 for the intro and 0 for the backup, as the announcements
    // below show. Files go out in the order they were handed over, so once the backup is complete
    // the intro is too.
    b.relaySpecialFile(specialFile(introPath, intro), introPath, 1);
    b.relaySpecialFile(specialFile(dir.file("sfc-backup"), backup), dir.file("sfc-backup"), 0);
    ASSERT_TRUE(kbar.waitFor(
        [&](const auto& cs)
        { return cs[0].files.count("backup") && cs[0].files.at("backup").size() == backup.size(); },
        60s))
        << log.text();
    const auto conn = kbar.connections().at(0);
    EXPECT_EQ(conn.announcements, (std::vector<std::string>{"intro:120000", "backup:16377"}));
    EXPECT_EQ(conn.files.at("intro"), intro);
    EXPECT_EQ(conn.files.at("backup"), backup);
    EXPECT_GT(conn.audioDuringUpload, 0u) << "audio keeps flowing during the upload";
    EXPECT_TRUE(isPatternFrom(conn.audio, 0));
    EXPECT_TRUE(std::filesystem::exists(introPath)) << "kept to send again after a reconnect";
    EXPECT_EQ(b.specialFilesSent(), 2u);

    // A newer intro replaces the first once it has been sent; a clear
    // request for the backup goes out as "backup:0".
    const std::string newer = fileContent(5000, 'n');
    b.relaySpecialFile(specialFile(dir.file("sfc-intro2"), newer), dir.file("sfc-intro2"), 1);
    b.clearSpecialFile(0);
    ASSERT_TRUE(kbar.waitFor([](const auto& cs) { return cs[0].announcements.size() >= 4; }, 30s));
    ASSERT_TRUE(kbar.waitFor([&](const auto& cs) { return cs[0].files.at("intro") == newer; }, 30s));
    EXPECT_EQ(kbar.connections().at(0).announcements.at(3), "backup:0");
    EXPECT_FALSE(std::filesystem::exists(introPath));
    EXPECT_FALSE(std::filesystem::exists(dir.file("sfc-backup"))) << "the clear request supersedes it";
    // The newer intro is still kept for a reconnect at this point; destroying the broadcaster is
    // what removes it from disk.
    stop();
    EXPECT_FALSE(std::filesystem::exists(dir.file("sfc-intro2"))) << "the broadcaster removes its files";
}

TEST_F(kbarTest, aServerThatTakesLessThanTheBitrateIsReportedThenDroppedAtTheLimitAndTriedAgain)
{
    // 128 bytes every 10 ms and a little more: at most 0.8 of 128 kbit/s.
    server::script s;
    // 128 bytes every 10 ms is 12800 a second against the 16000 the stream makes, so the backlog
    // grows by at least 3200 bytes a second.
    s.slowReadBytes = 128;
    s.slowReadPause = 10ms;
    server kbar(s);
    ringFeeder feeder(ring);
    // Shortened before start(), which copies it.
    noProgress = 2s;
    start(settingsFor(kbar, false, "mp3"));
    const std::string address = "127.0.0.1:" + std::to_string(kbar.port());
    const std::string reported = "Stream host takes less than the stream's bitrate (" + address + " is ";
    const std::string dropped = "The stream host took less than the stream's bitrate and fell ";
    EXPECT_TRUE(log.waitFor('E', dropped, 90s)) << log.text();
    EXPECT_GE(log.count('W', reported), 1) << log.text();
    EXPECT_NE(log.text().find("s behind (" + address + ")"), std::string::npos) << log.text();
    // Both texts are known to be in the log by now, so the comparison is of real positions and not
    // of npos.
    EXPECT_LT(log.text().find(reported), log.text().find(dropped)) << "reported before it was dropped";
    // The figure is what the server leaves of the 16000 bytes a second: at
    // least a fifth (its pauses make it take less than it reads at once),
    // and far from all of it.
    const std::string text = log.text();
    // Looks for the figure only from the warning onwards. If the warning were absent, the inner
    // find would give npos and so would this one, which the assertion catches before the text is
    // cut.
    const std::size_t falls = text.find(" and falls ", text.find(reported));
    ASSERT_NE(falls, std::string::npos) << text;
    // " and falls " is 11 characters, so the number starts right behind it; stol stops at the
    // first character that is not a digit.
    const long growth = std::stol(text.substr(falls + 11));
    // 2700 leaves some slack below the computed 3200, and 12000 is three quarters of the full
    // 16000.
    EXPECT_GE(growth, 2700) << text;
    EXPECT_LE(growth, 12000) << text;
    EXPECT_TRUE(kbar.waitFor([](const auto& cs) { return cs.size() >= 2; }, 30s)) << "and tried again";
    stop();
}

TEST_F(kbarTest, anUploadCutOffByTheServerStartsOverAfterTheReconnect)
{
    server::script s;
    // The connection ends after 40000 of the 100000 bytes. The second connection has to receive
    // the file whole and announce its full length, so the upload starts from the first byte and
    // does not resume.
    s.dropAfterFileBytes = 40000;
    server kbar(s);
    testSupport::tempDir dir;
    ringFeeder feeder(ring);
    kbar2Broadcaster& b = start(settingsFor(kbar, true));
    ASSERT_TRUE(waitForStatus("OK"));
    const std::string intro = fileContent(100000, 'i');
    b.relaySpecialFile(specialFile(dir.file("sfc-1"), intro), dir.file("sfc-1"), 1);
    ASSERT_TRUE(kbar.waitFor(
        [&](const auto& cs)
        { return cs.size() >= 2 && cs[1].files.count("intro") && cs[1].files.at("intro") == intro; },
        60s))
        << log.text();
    EXPECT_LT(kbar.connections().at(0).files.at("intro").size(), intro.size());
    EXPECT_EQ(kbar.connections().at(1).announcements.front(), "intro:100000");
}

TEST_F(kbarTest, aRefusedFileIsDroppedAndTheStreamGoesOn)
{
    server::script s;
    s.specialFileReply = "NAK:no room";
    server kbar(s);
    testSupport::tempDir dir;
    ringFeeder feeder(ring);
    kbar2Broadcaster& b = start(settingsFor(kbar, true));
    ASSERT_TRUE(waitForStatus("OK"));
    // After the refusal the file is deleted from disk and not kept for another attempt, unlike one
    // that was sent.
    b.relaySpecialFile(specialFile(dir.file("sfc-r"), "data"), dir.file("sfc-r"), 1);
    EXPECT_TRUE(log.waitFor('E', "[KBAR2] File transfer failed because no room", 15s)) << log.text();
    EXPECT_FALSE(std::filesystem::exists(dir.file("sfc-r")));
    // A file of length zero is reported as an error of its own and, like the refusal, leaves the
    // connection and the "OK" status as they were.
    b.relaySpecialFile(specialFile(dir.file("empty"), ""), dir.file("empty"), 0);
    EXPECT_TRUE(log.waitFor('E', "Length of file " + dir.file("empty") + " is zero", 15s));
    EXPECT_EQ(kbar.connectionCount(), 1u);
    EXPECT_EQ(b.getName().toStdString(), "OK");
}

TEST_F(kbarTest, kessabar20RefusesSpecialFiles)
{
    server kbar({});
    kbar2Broadcaster::settings k = settingsFor(kbar, false);
    // Built directly and not started, so both calls run in the test's own thread and their errors
    // can be caught here.
    kbar2Broadcaster b(kbar2Broadcaster::links{stalls, {}, "ep"}, k, &ring);
    testSupport::tempDir dir;
    FILE* f = specialFile(dir.file("x"), "abc");
    EXPECT_EQ(testSupport::errorText([&] { b.relaySpecialFile(f, dir.file("x"), 1); }),
              "Kessabar 2.0 does not support special file relays");
    EXPECT_EQ(testSupport::errorText([&] { b.clearSpecialFile(1); }),
              "Kessabar 2.0 does not support special file relays");
    // The refused call did not take the file over, so closing it is still up to the test.
    std::fclose(f);
    // The known types are 0 and 1, the backup and the intro, so 2 is the first value outside the
    // range.
    EXPECT_EQ(testSupport::errorText([] { specialFileTypeWord(2); }), "Unknown special file type 2");
}

} // namespace
