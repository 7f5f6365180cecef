/*
 * Runs two stream readers over a local socket pair: relay_calyxtone1 for ICY audio with metadata
 * blocks in between, relay_calyxtone2 for framed messages. A test writes bytes with serve(), lets
 * the reader work through them with drain(), then compares the audio in the ring, the records at
 * the source manager and the log lines. Ring and manager are reached through the process-wide
 * relayLiveBuffer and theSourceManager, so a test that installs its own must put the fixture's
 * back before its own is destroyed. Reader and test share one thread, so m_reading must be set
 * before a stream larger than the socket holds is served.
 */
#include "sources/relay/relay_calyxtone1.h"
#include "sources/relay/relay_calyxtone2.h"

#include "runtime/buffers/circularBuffer.h"
#include "sources/interfaces/liveBuffers.h"
#include "tests/sources/decodeFakes.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{
using namespace sourcesTest;

// A stream reader on one end of a socket pair; the test writes the server's
// bytes into the other.
class StreamReader : public ::testing::Test
{
protected:
    // The globals are set once the pair exists: a throw here skips the destructor, which would
    // otherwise leave them pointing at destroyed members.
    StreamReader()
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        {
            throw std::runtime_error("socketpair");
        }
        m_reader = ends[0];
        m_server = ends[1];
        relayLiveBuffer.set(&ring);
        theSourceManager.set(&sources);
        sources.kind = sourceDescriptor::relay;
    }
    ~StreamReader() override
    {
        // Both globals point at members of this fixture, so they are cleared before those members
        // are destroyed.
        theSourceManager.set(nullptr);
        relayLiveBuffer.set(nullptr);
        ::close(m_reader);
        if (m_server != -1)
        {
            ::close(m_server);
        }
    }

    // Sends without blocking, because the reader runs on this same thread: a blocking send into a
    // full socket would wait for a reader that cannot run. A failed ASSERT leaves just this
    // method, and the test goes on after it.
    void serve(const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size())
        {
            const ssize_t n =
                ::send(m_server, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
            {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            // The pair's buffer is full: let the reader take what it holds.
            ASSERT_TRUE(errno == EAGAIN && m_reading != nullptr);
            drain(*m_reading);
        }
    }
    void hangUp()
    {
        ::close(m_server);
        m_server = -1;
    }

    // Slices until the socket holds nothing more; answers the last result.
    relayResult drain(microRelay& reader)
    {
        relayResult last;
        // The bound makes a reader that stops consuming end the call instead of hanging the test.
        for (int guard = 0; guard < 1000000; ++guard)
        {
            last = reader.timeSlice(m_reader);
            int pending = 0;
            ::ioctl(m_reader, FIONREAD, &pending);
            if (last.error || pending == 0)
            {
                // One more slice takes a state change that needs no bytes.
                return last.error ? last : reader.timeSlice(m_reader);
            }
        }
        return last;
    }

    // Takes the bytes out of the ring, so a second call gives just what arrived since.
    std::string ringBytes()
    {
        std::string out(ring.dataSizeLocked(), '\0');
        out.resize(ring.read(out.data(), static_cast<std::uint32_t>(out.size())));
        return out;
    }

    std::vector<std::string> titles()
    {
        std::vector<std::string> out;
        for (const auto& r : sources.sentRecords())
        {
            out.push_back(r.text);
        }
        return out;
    }

    circularBuffer ring{0x100000};
    fakeSourceManager sources;
    // The reader serve() falls back on when the socket is full; null makes serve() fail there. It
    // points at a local of the test, so tests that loop reset it before that local is destroyed.
    microRelay* m_reading = nullptr;
    int m_reader = -1;
    int m_server = -1;
};

// A counting pattern with a period of 251, which does not divide 8192, so blocks lost, swapped or
// shifted show up in a comparison. Values wrap at 256: with seed 7, index 249 gives 0.
std::string audio(std::size_t n, char seed)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
    {
        s[i] = static_cast<char>(seed + static_cast<char>(i % 251));
    }
    return s;
}

// One ICY metadata block: its length byte and the text padded to 16s.
std::string metadataBlock(const std::string& text)
{
    // Rounds up to whole units of 16. "StreamTitle='A - B';" has 20 characters, so units is 2 and
    // 12 zero bytes follow the text. An empty text gives a lone zero byte.
    const std::size_t units = (text.size() + 15) / 16;
    std::string block(1, static_cast<char>(units));
    block += text;
    block.append(units * 16 - text.size(), '\0');
    return block;
}

} // namespace

TEST_F(StreamReader, IcyAudioPassesOnAndTitlesComeFromTheMetadataBlocks)
{
    struct icyCase
    {
        const char* name;
        std::string metadata; // the block after the first audio block
        std::vector<std::string> titles;
    };
    // A quote inside a title does not end it; the quote followed by a semicolon does.
    // "StreamTitle='abc" fills its 16 bytes exactly, so that title ends with the block. Latin-1
    // text is expected as UTF-8: F6 becomes C3 B6. The largest length byte, 255, means 4080 bytes:
    // 13 for the opening, 4000 for the title, 2 for the end and 65 zeros.
    const icyCase cases[] = {
        {"no metadata", std::string(1, '\0'), {}},
        {"a title", metadataBlock("StreamTitle='A - B';"), {"A - B"}},
        {"no closing quote", metadataBlock("StreamTitle='abc"), {"abc"}},
        {"other items first", metadataBlock("StreamUrl='x';StreamTitle='Tom''s Song';"), {"Tom''s Song"}},
        {"UTF-8 kept", metadataBlock("StreamTitle='Caf\xc3\xa9 \xe2\x98\x83 \xd0\x9a Bar';"),
         {"Caf\xc3\xa9 \xe2\x98\x83 \xd0\x9a Bar"}},
        {"Latin-1 read as such", metadataBlock("StreamTitle='Bj\xf6rk - J\xf3ga';"), {"Bj\xc3\xb6rk - J\xc3\xb3ga"}},
        {"no title item", metadataBlock("StreamUrl='http://x/';"), {}},
        {"the largest block", std::string(1, '\xff') + "StreamTitle='" + std::string(4000, 'L') + "';" +
                                  std::string(4080 - 4015, '\0'),
         {std::string(4000, 'L')}},
    };
    for (const icyCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        fakeSourceManager fresh;
        theSourceManager.set(&fresh);
        {
            testSupport::logCapture log;
            // Declared after the log capture, so that the capture still stands when this object
            // and the reader are destroyed and takes what is logged then.
            relayLines lines;
            relay_calyxtone1 reader("mpeg", 8192, lines);
            m_reading = &reader;
            const std::string first = audio(8192, 1);
            const std::string second = audio(8192, 7);
            serve(first + c.metadata + second + std::string(1, '\0'));
            const relayResult result = drain(reader);
            EXPECT_FALSE(result.error) << result.message;
            EXPECT_TRUE(result.read);
            EXPECT_EQ(ringBytes(), first + second) << "every audio byte, and nothing of the metadata";
            std::vector<std::string> got;
            for (const auto& r : fresh.sentRecords())
            {
                got.push_back(r.text);
                EXPECT_EQ(r.kind, sourceDescriptor::relay);
                EXPECT_FALSE(r.crossfade);
            }
            EXPECT_EQ(got, c.titles);
            EXPECT_EQ(log.linesStartingWith("I [SOURCERELAY] Relaying metadata (").size(), c.titles.size());
            m_reading = nullptr;
        }
        EXPECT_EQ(ring.dataSizeLocked(), 0u);
        theSourceManager.set(&sources);
    }
}

TEST_F(StreamReader, IcyStreamWithoutIntervalIsAudioOnly)
{
    relayLines lines;
    relay_calyxtone1 reader("mpeg", -1, lines);
    m_reading = &reader;
    const std::string bytes = audio(50000, 3) + "StreamTitle='not metadata';";
    serve(bytes);
    drain(reader);
    EXPECT_EQ(ringBytes(), bytes);
    EXPECT_TRUE(titles().empty());
    // The bytes sent were read before the close, so the next slice meets the end of the stream
    // itself, which counts as an error.
    hangUp();
    const relayResult result = reader.timeSlice(m_reader);
    EXPECT_TRUE(result.error);
    EXPECT_EQ(result.message, "Connection closed by peer");
}

// The ring is emptied in both rounds; the error line is expected just in the round where the relay
// is on air.
TEST_F(StreamReader, AudioTooFastForTheRingEmptiesItAndSaysSoOnlyOnAir)
{
    for (const int onAir : {sourceDescriptor::relay, sourceDescriptor::capture})
    {
        SCOPED_TRACE(onAir);
        sources.kind = onAir;
        testSupport::logCapture log;
        // Holds 4096 bytes and is sent 4196 with nobody reading, so the last 100 cannot fit.
        circularBuffer small(0x1000);
        relayLiveBuffer.set(&small);
        {
            relayLines lines;
            relay_calyxtone1 reader("mpeg", -1, lines);
            m_reading = &reader;
            serve(audio(0x1000 + 100, 5));
            drain(reader);
            EXPECT_LT(small.dataSizeLocked(), 0x1000u) << "the ring was emptied";
            m_reading = nullptr;
        }
        relayLiveBuffer.set(&ring);
        const auto lines = log.linesStartingWith("E [SOURCERELAY] Data arriving too fast. Some has been lost");
        EXPECT_EQ(lines.empty(), onAir != sourceDescriptor::relay);
    }
}

namespace
{
// Builds one message: the sync byte 0x5A, a zero byte, type and payload length as two bytes each
// with the high byte first, the payload and a closing zero. A payload of 1000 bytes under type
// 0x7000 starts 5A 00 70 00 03 E8.
std::string frame(int type, const std::string& payload)
{
    std::string m;
    m += '\x5A';
    m += '\0';
    m += static_cast<char>(type >> 8);
    m += static_cast<char>(type & 0xFF);
    m += static_cast<char>(payload.size() >> 8);
    m += static_cast<char>(payload.size() & 0xFF);
    m += payload;
    m += '\0';
    return m;
}

// A metadata payload starts with three two-byte numbers, high byte first: id, span (the number of
// pieces in the document) and index, counted from 1. piece(7, 2, 1, "x") gives 00 07 00 02 00 01
// 78.
std::string piece(int id, int span, int index, const std::string& text)
{
    std::string p;
    for (const int v : {id, span, index})
    {
        p += static_cast<char>(v >> 8);
        p += static_cast<char>(v & 0xFF);
    }
    return p + text;
}
} // namespace

// Pieces are collected per message type and joined by index, and the document is handed on when
// its last missing piece arrives. A new id or a repeated index drops what that type had collected.
// Bad pieces are logged and skipped without failing the connection.
TEST_F(StreamReader, FramedAudioAndMetadataPieces)
{
    struct framedCase
    {
        const char* name;
        std::string stream;
        std::string audio;
        std::vector<std::string> documents;
        std::vector<std::string> lines; // errors and warnings, in order
    };
    // With seed 9 the byte at index 81 is 0x5A, the sync byte, so the reader has to go by the
    // length field and not look for the next message inside the audio.
    const std::string a = audio(1000, 9);
    // The explicit length 6 in the ordered case keeps two zero bytes after the closing tag, and
    // the document is expected without them. In "types joined apart" both types use id 1, and
    // 0x3902 completes first, so its document comes first. "abc" is shorter than the six bytes of
    // piece numbers. Three garbage bytes give three sync lines, one per byte skipped, before the
    // next message is found.
    const framedCase cases[] = {
        {"audio of any type from 0x7000", frame(0x7000, a) + frame(0xFFFF, "xyz"), a + "xyz", {}, {}},
        {"three pieces in order", frame(0x3902, piece(7, 3, 1, "<a>")) + frame(0x3902, piece(7, 3, 2, "b")) +
                                      frame(0x3902, piece(7, 3, 3, std::string("</a>\0\0", 6))),
         "", {"<a>b</a>"}, {}},
        {"three pieces out of order", frame(0x3902, piece(7, 3, 3, "3")) + frame(0x3902, piece(7, 3, 1, "1")) +
                                          frame(0x3902, piece(7, 3, 2, "2")),
         "", {"123"}, {}},
        {"a new id starts over", frame(0x3901, piece(7, 2, 1, "old")) + frame(0x3901, piece(8, 2, 1, "new")) +
                                     frame(0x3901, piece(8, 2, 2, "!")),
         "", {"new!"}, {}},
        {"a repeated piece starts over", frame(0x3901, piece(7, 2, 1, "x")) + frame(0x3901, piece(7, 2, 1, "y")) +
                                             frame(0x3901, piece(7, 2, 2, "z")),
         "", {"yz"}, {}},
        {"a UTF-8 document as it is", frame(0x3902, piece(3, 1, 1, "<TIT2>\xD0\x9A\xE6\x9D\xB1</TIT2>")), "",
         {"<TIT2>\xD0\x9A\xE6\x9D\xB1</TIT2>"}, {}},
        {"a Latin-1 document read as such", frame(0x3902, piece(3, 1, 1, "<TIT2>Bj\xF6rk</TIT2>")), "",
         {"<TIT2>Bj\xC3\xB6rk</TIT2>"}, {}},
        {"types joined apart", frame(0x3901, piece(1, 2, 1, "A")) + frame(0x3902, piece(1, 2, 1, "B")) +
                                   frame(0x3902, piece(1, 2, 2, "b")) + frame(0x3901, piece(1, 2, 2, "a")),
         "", {"Bb", "Aa"}, {}},
        {"bad pieces", frame(0x3901, "abc") + frame(0x3901, piece(1, 0, 1, "")) + frame(0x3901, piece(1, 33, 1, "")) +
                           frame(0x3901, piece(1, 2, 0, "")) + frame(0x3901, piece(1, 2, 3, "")),
         "", {},
         {"E [SOURCERELAY] Metadata packet size is too small", "E [SOURCERELAY] Metadata has out of range span 0",
          "E [SOURCERELAY] Metadata has out of range span 33", "E [SOURCERELAY] Metadata index is out of range 0",
          "E [SOURCERELAY] Metadata index is greater than span 2/3"}},
        {"unsupported and garbage", frame(0x1005, "zz") + "\x01\x02\x03" + frame(0x7001, "ok"), "ok", {},
         {"W [SOURCERELAY] Unsupported packet type 1005", "W [SOURCERELAY] Sync search",
          "W [SOURCERELAY] Sync search", "W [SOURCERELAY] Sync search"}},
    };
    for (const framedCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        fakeSourceManager fresh;
        theSourceManager.set(&fresh);
        testSupport::logCapture log;
        {
            relayLines lines;
            relay_calyxtone2 reader("aacp", 0, lines);
            m_reading = &reader;
            serve(c.stream);
            const relayResult result = drain(reader);
            EXPECT_FALSE(result.error) << result.message;
            EXPECT_EQ(ringBytes(), c.audio);
            std::vector<std::string> docs;
            for (const auto& r : fresh.sentRecords())
            {
                docs.push_back(r.raw);
                EXPECT_EQ(r.kind, sourceDescriptor::relay);
            }
            EXPECT_EQ(docs, c.documents);
            m_reading = nullptr;
        }
        std::vector<std::string> noisy;
        for (const std::string& l : log.lines())
        {
            if (l.rfind("E ", 0) == 0 || l.rfind("W ", 0) == 0)
            {
                noisy.push_back(l);
            }
        }
        EXPECT_EQ(noisy, c.lines);
        theSourceManager.set(&sources);
    }
}

TEST_F(StreamReader, FramedMessageLargerThanAnyAllowedFailsTheConnection)
{
    relayLines lines;
    relay_calyxtone2 reader("aacp", 0, lines);
    m_reading = &reader;
    std::string header = "\x5A";
    header += '\0';
    // The length 4 is needed because the literal contains a zero byte, at which a plain C string
    // would end. The bytes are type 0x7000 and length 0xFFFF; no payload follows, so the reader
    // must refuse on the header alone.
    header += std::string("\x70\x00\xFF\xFF", 4);
    serve(header);
    const relayResult result = drain(reader);
    EXPECT_TRUE(result.error);
    EXPECT_EQ(result.message, "Message of 65535 bytes is larger than the stream allows");
}

// An upstream with icy-metaint 1 or 16 and a 4,080-byte title block after
// every audio block wrote megabytes of log a minute and handed every
// repeat on to the endpoints.
TEST_F(StreamReader, AFloodOfTitleBlocksIsHandedOnOnlyWhereItChangesAndLoggedAFewLinesASecond)
{
    struct floodCase
    {
        const char* name;
        int interval;
        bool changing;
    };
    const floodCase cases[] = {
        {"interval 1, changing titles", 1, true},
        {"interval 1, one title repeated", 1, false},
        {"interval 16, changing titles", 16, true},
        {"interval 16, one title repeated", 16, false},
    };
    constexpr int blocks = 2000;
    for (const floodCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        fakeSourceManager fresh;
        theSourceManager.set(&fresh);
        testSupport::logCapture log;
        const auto started = std::chrono::steady_clock::now();
        {
            relayLines lines;
            relay_calyxtone1 reader("mpeg", c.interval, lines);
            m_reading = &reader;
            std::string stream;
            for (int i = 0; i < blocks; ++i)
            {
                // The T's fill the text to exactly 4080 bytes whatever the number's length, which
                // is the 255 units of 16 that the length byte FF announces.
                const std::string title = "StreamTitle='" + (c.changing ? std::to_string(i) : std::string("Same")) + " ";
                std::string text = title + std::string(4080 - title.size() - 2, 'T') + "';";
                stream += audio(static_cast<std::size_t>(c.interval), 1) + std::string(1, '\xff') + text;
            }
            serve(stream);
            drain(reader);
            m_reading = nullptr;
        }
        // Rounded down, then raised by one: a run of 0.4 seconds counts as 1 and allows 4 lines
        // below, one of 2.4 seconds counts as 3 and allows 10.
        const long long seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count() + 1;
        EXPECT_EQ(fresh.sentRecords().size(), c.changing ? std::size_t(blocks) : 1u) << "only the changes";
        const auto relayed = log.linesStartingWith("I [SOURCERELAY] Relaying metadata (");
        EXPECT_GE(relayed.size(), 1u);
        // The lines allowed, and the count of the rest the guard writes as it ends.
        EXPECT_LE(relayed.size(), static_cast<std::size_t>(3 * seconds + 1));
        // One repeated title is a single change, so no line is held back there and no count is
        // due.
        if (c.changing)
        {
            EXPECT_NE(relayed.back().find(" more in the last "), std::string::npos) << relayed.back();
        }
        theSourceManager.set(&sources);
    }
}

TEST(RelayHex, LowerCaseWithoutLeadingZeros)
{
    EXPECT_EQ(tohex(0x1005), "1005");
    EXPECT_EQ(tohex(0x00AB), "ab");
    EXPECT_EQ(tohex(0), "0");
}
