// The framed DJ receiver against a scripted client of our own (no public
// client speaks this protocol): the whole login sequence with the cipher,
// ACK and NAK replies, metadata pieces, stream data, termination, and bad
// or half frames.
#include "sources/dj/djConnection.h"
#include "sources/dj/djManager.h"
#include "sources/dj/djProtocolKbar.h"
#include "sources/kessabar/kbarFrame.h"
#include "sources/interfaces/liveBuffers.h"
#include "sources/interfaces/sourceManagerInterface.h"

#include "runtime/threads/Tthread.h"
#include "tests/sources/configScope.h"
#include "tests/support/logCapture.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

using namespace std::chrono_literals;
using uniString::utf8;
namespace kf = kbarFrame;

// One reply frame as the client read it. The default type of -1 marks that no frame came, which
// lets a test compare the type without a separate success flag.
struct reply
{
    int type = -1;
    std::string text;
};

// A DJ's streaming software, scripted: frames out, reply frames in.
class kbarClient
{
public:
    // Connects to the loopback address in the constructor, so a client that exists has a
    // connection. The destructor closes it, and several tests end a scope just to make the DJ hang
    // up.
    explicit kbarClient(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        {
            throw std::runtime_error("connect failed");
        }
    }
    kbarClient(const kbarClient&) = delete;
    kbarClient& operator=(const kbarClient&) = delete;
    ~kbarClient() { ::close(m_fd); }

    // MSG_NOSIGNAL keeps a write to a connection the server has already closed from killing the
    // test process with SIGPIPE. The result is ignored: a send that failed shows up later as a
    // missing reply.
    void sendRaw(const std::string& bytes) { ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void sendFrame(std::uint16_t type, const std::string& payload)
    {
        std::vector<unsigned char> frame;
        kf::formMessage(payload.data(), payload.size(), type, frame);
        sendRaw(std::string(frame.begin(), frame.end()));
    }
    // Text messages carry their own closing NUL inside the payload, counted in its length. The
    // frame's terminator byte comes on top of that, added by formMessage.
    void sendText(std::uint16_t type, const std::string& text) { sendFrame(type, text + std::string(1, '\0')); }

    // The next reply frame; type -1 when the server closed or nothing came.
    reply next(std::chrono::milliseconds limit = 10s)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;)
        {
            // Six bytes make the header: sync, a second byte, then type and length of two bytes
            // each, high byte first. Until they are all here the length cannot be read.
            if (m_pending.size() >= 6)
            {
                const auto* b = reinterpret_cast<const unsigned char*>(m_pending.data());
                const std::size_t length = (b[4] << 8) | b[5];
                // The 7 is the six header bytes and the terminator. The reply "ACK:Ok" has a
                // payload of 7 with its NUL, so its frame is complete at 14 bytes.
                if (m_pending.size() >= length + 7)
                {
                    reply r;
                    r.type = (b[2] << 8) | b[3];
                    r.text = kf::payloadText(b + 6, length);
                    m_pending.erase(0, length + 7);
                    return r;
                }
            }
            if (std::chrono::steady_clock::now() >= until || !receive(until))
            {
                return {};
            }
        }
    }

    // True when the server closes within the wait (replies are skipped).
    bool closedByServer(std::chrono::milliseconds limit = 10s)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until)
        {
            if (!receive(until))
            {
                return m_closed;
            }
        }
        return false;
    }

private:
    // Waits for one batch of bytes and appends it. False means either a close, which also sets
    // m_closed, or that the deadline passed; closedByServer tells the two apart by that flag.
    bool receive(std::chrono::steady_clock::time_point until)
    {
        while (std::chrono::steady_clock::now() < until)
        {
            pollfd p{m_fd, POLLIN, 0};
            // Short polls of 20 ms bring the loop back to its deadline check, so a silent server
            // cannot hold the test for longer than its limit.
            if (::poll(&p, 1, 20) != 1)
            {
                continue;
            }
            char bytes[4096];
            const ssize_t n = ::recv(m_fd, bytes, sizeof bytes, 0);
            // A reset connection (negative result) counts as closed just as an orderly end (zero)
            // does.
            if (n <= 0)
            {
                m_closed = true;
                return false;
            }
            m_pending.append(bytes, static_cast<std::size_t>(n));
            return true;
        }
        return false;
    }

    int m_fd = -1;
    std::string m_pending;
    bool m_closed = false;
};

// Stands in for the source manager and keeps what the receiver hands on. The records are written
// on the receiver's side and counted by the test, hence the lock.
class recordingSources : public sourceManagerInterface
{
public:
    sourceDescriptor currentSource() override { return sourceDescriptor_file(); }
    void setSourceMetadata(const metadataRecord& record, const sourceDescriptor& source, bool) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Both lists grow under the same lock, so records[i] and names[i] come from the same call.
        records.push_back(record);
        names.push_back(source.name.toStdString());
    }
    void refreshSourceMetadata(const sourceDescriptor&, bool, bool) override {}
    void removeSourceMetadata(const sourceDescriptor&) override {}
    // Tests wait on this count before they index the lists directly. That holds only while no
    // further metadata is on its way, since the direct reads take no lock.
    std::size_t count()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return records.size();
    }

    std::mutex m_lock;
    std::vector<metadataRecord> records;
    std::vector<std::string> names;
};

// Builds a metadata payload: id, number of pieces and this piece's place, counted from 1, each as
// two bytes with the high byte first, then the text and a NUL. piece(1, 3, 2, "<b/>") begins 00 01
// 00 03 00 02.
std::string piece(int id, int span, int index, const std::string& text)
{
    std::string p;
    for (const int v : {id, span, index})
    {
        p += static_cast<char>(v >> 8);
        p += static_cast<char>(v & 0xFF);
    }
    return p + text + std::string(1, '\0');
}

// Runs a real receiver on its own thread with two accounts, and gives the tests the manager, the
// ring buffer and the recorded metadata to look at from outside.
class KbarDj : public ::testing::Test
{
protected:
    KbarDj() : options("djcipher=foobar\ndjbroadcasts=" + dir.path().string() + "\n")
    {
        std::map<utf8, djInfo> accounts;
        djInfo night(1, "night", "pw");
        night.enabled = true;
        night.archive = true;
        accounts["night"] = night;
        // The takeover tests depend on boss (9) ranking above night (1). Only night has archive
        // set, which the recording check at the end of the whole session relies on.
        djInfo boss(9, "boss", "b");
        boss.enabled = true;
        accounts["boss"] = boss;
        manager.setDJList(accounts);
        // The globals are set before the receiver starts, because its thread may use them as soon
        // as a client connects.
        theDJManager.set(&manager);
        djLiveBuffer.set(&ring);
        theSourceManager.set(&sources);
        receiver.start();
    }
    ~KbarDj() override
    {
        // The captured log is printed only for a failed test, while log still exists.
        if (HasFailure())
        {
            for (const std::string& line : log.lines())
            {
                std::fprintf(stderr, "%s\n", line.c_str());
            }
        }
        // The thread is stopped and joined before the globals are cleared; the other order would
        // let a running connection meet a null manager or buffer.
        receiver.stop();
        receiver.join();
        theSourceManager.set(nullptr);
        djLiveBuffer.set(nullptr);
        theDJManager.set(nullptr);
    }

    int port() const { return receiver.localPort(); }

    // Cipher, login, type and standby, each checked.
    void login(kbarClient& c, const std::string& type = "audio/mpeg")
    {
        c.sendText(kf::CIPHER, "2.1");
        reply r = c.next();
        ASSERT_EQ(r.type, kf::CIPHER);
        ASSERT_EQ(r.text, "ACK:foobar");
        c.sendText(kf::AUTHENTICATIONREQUEST,
                   "2.1:1:" + kf::encipherHex("night", "foobar") + ":" + kf::encipherHex("pw", "foobar"));
        r = c.next();
        ASSERT_EQ(r.type, kf::AUTHENTICATIONREQUEST);
        ASSERT_EQ(r.text, "ACK:2.1:Allow");
        c.sendText(kf::MSGMIMETYPE, type);
        ASSERT_EQ(c.next().text, "ACK:Ok");
        c.sendFrame(kf::STANDBY, "");
        ASSERT_EQ(c.next().text, "ACK:Data transfer mode");
    }

    // Polls every 10 ms for up to 15 s, for effects on the receiver's thread that no reply
    // announces. The condition runs on the test's thread, so it has to read shared state through
    // locked calls.
    bool waitFor(const std::function<bool()>& condition)
    {
        const auto until = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < until)
        {
            if (condition())
            {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    std::string activeType()
    {
        djInfo dj;
        std::string type;
        std::string address;
        int peerPort = 0;
        return manager.getActiveDJ(dj, type, address, peerPort) ? type : "<none>";
    }

    // The order of these members matters: options is built from dir's path, and receiver comes
    // last so that it is destroyed before everything its connections use.
    testSupport::logCapture log;
    testSupport::tempDir dir;
    sourcesTest::configScope options;
    djManager manager;
    circularBuffer ring{1 << 16};
    recordingSources sources;
    // Port 0 lets the system pick a free port, which port() reads back, so tests running side by
    // side do not collide.
    Tthread<djConnection<djProtocolKbar>> receiver{0};
};

TEST_F(KbarDj, TheWholeSessionFromCipherToTerminate)
{
    kbarClient c(port());
    login(c);
    // Each entry is a message type, the text sent and the exact reply expected. An asked payload
    // size of 20000 is cut to the limit of 16377, while 8000 is granted as it stands.
    const std::vector<std::pair<std::uint16_t, std::pair<std::string, std::string>>> setup = {
        {kf::BROADCASTSETUP, {"128000:128000", "ACK"}},
        {kf::NEGOTIATEBUFFERSIZE, {"320:0", "ACK:320"}},
        {kf::MAX_PAYLOAD_SIZE, {"20000:0", "ACK:16377"}},
        {kf::MAX_PAYLOAD_SIZE, {"8000:100", "ACK:8000"}},
        {kf::ICYNAME, {"Night show", "ACK"}},
        {kf::ICYGENRE, {"Jazz", "ACK"}},
        {kf::ICYURL, {"http://x", "ACK"}},
        {kf::ICYPUB, {"1", "ACK"}},
        {kf::FLUSHCACHEDMETADATA, {"", "ACK:Ok"}},
        {kf::LISTENERAUTHENTICATION, {"", "ACK:Ok"}},
        {kf::FILETRANSFERBEGIN, {"intro:100", "NAK:DJs may not update intro/backup files"}},
    };
    for (const auto& [type, exchange] : setup)
    {
        c.sendText(type, exchange.first);
        const reply r = c.next();
        EXPECT_EQ(r.type, type) << exchange.first;
        EXPECT_EQ(r.text, exchange.second) << exchange.first;
    }
    c.sendFrame(kf::FILETRANSFERDATA, std::string(100, 'i'));
    // This message is logged and gets no reply. If it did get one, the read after TERMINATE below
    // would return that instead of "ACK:Ok".
    EXPECT_TRUE(log.waitFor("E [DJPROTOCOLKBAR] No support for msg code 4177"));

    const std::string audio(10000, '\x33');
    // The audio is split into 6000 and 4000 bytes, both under the payload size of 8000 agreed
    // above. The ring holds 65536, so all 10000 bytes stay countable.
    c.sendFrame(kf::MP3DATA, audio.substr(0, 6000));
    c.sendFrame(kf::MP3DATA, audio.substr(6000));
    ASSERT_TRUE(waitFor([&] { return ring.dataSizeLocked() == audio.size(); }));
    EXPECT_EQ(activeType(), "mp3");

    // Pieces of the two kinds interleaved, each arriving out of order.
    c.sendFrame(kf::METADATAXMLNEW, piece(1, 3, 3, "<c/>"));
    c.sendFrame(kf::METADATAXML, piece(1, 2, 2, "<y/>"));
    c.sendFrame(kf::METADATAXMLNEW, piece(1, 3, 1, "<a>"));
    c.sendFrame(kf::METADATAXML, piece(1, 2, 1, "<x>"));
    c.sendFrame(kf::METADATAXMLNEW, piece(1, 3, 2, "<b/></a>"));
    // Both documents use id 1, so they stay apart only by message type. The METADATAXML one has
    // its two pieces after the fourth frame and is handed on first; the other is complete only
    // with the fifth.
    ASSERT_TRUE(waitFor([&] { return sources.count() == 2; }));
    EXPECT_EQ(sources.records[0].rawMetadata, utf8("<x><y/>"));
    EXPECT_TRUE(sources.records[0].metadataXml);
    EXPECT_EQ(sources.records[1].rawMetadata, utf8("<a><b/></a><c/>"));
    EXPECT_TRUE(sources.records[1].newMetadataXml);
    EXPECT_EQ(sources.names[1], "night");
    // UTF-8 stays; a document that is not UTF-8 is read as Latin-1.
    c.sendFrame(kf::METADATAXMLNEW, piece(2, 1, 1, "<TIT2>\xD0\x9A\xE6\x9D\xB1</TIT2>"));
    // The byte F6 followed by "r" is not valid UTF-8, so the text is taken as Latin-1 and comes
    // out as the two bytes C3 B6.
    c.sendFrame(kf::METADATAXMLNEW, piece(3, 1, 1, "<TIT2>Bj\xF6rk</TIT2>"));
    ASSERT_TRUE(waitFor([&] { return sources.count() == 4; }));
    EXPECT_EQ(sources.records[2].rawMetadata, utf8("<TIT2>\xD0\x9A\xE6\x9D\xB1</TIT2>"));
    EXPECT_EQ(sources.records[3].rawMetadata, utf8("<TIT2>Bj\xC3\xB6rk</TIT2>"));

    c.sendFrame(kf::TERMINATE, "");
    EXPECT_EQ(c.next().text, "ACK:Ok");
    EXPECT_TRUE(c.closedByServer());
    // The show sent ahead stays on air for the decoder to play out.
    utf8 name;
    // Starts as true so that the check below passes only if leftDJ really wrote false.
    bool cut = true;
    EXPECT_TRUE(waitFor([&] { return manager.leftDJ(name, cut); }));
    EXPECT_FALSE(cut);
    EXPECT_EQ(ring.dataSizeLocked(), audio.size());
    // The account is recorded: the stream went to its file.
    EXPECT_TRUE(log.waitFor("Recording to " + dir.path().string() + "/night_"));
}

// Once a DJ had logged in its lines went past the flood guard: every
// message and every in-band title it sent wrote one.
TEST_F(KbarDj, ALoggedInDjsMessagesAndTitlesAreLoggedAFewLinesASecond)
{
    kbarClient c(port());
    login(c);
    constexpr int messages = 300;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < messages; ++i)
    {
        // Waiting for each reply keeps the client in step with the server, so the 300 messages are
        // handled one by one instead of piling up in the socket.
        c.sendText(kf::ICYNAME, "Night " + std::to_string(i));
        ASSERT_EQ(c.next().text, "ACK");
        // A span of 1 makes each piece a complete document, so the same id can be used every time
        // and still yields 300 records.
        c.sendFrame(kf::METADATAXML,
                    piece(1, 1, 1, "<metadata><song><name>T" + std::to_string(i) + "</name></song></metadata>"));
    }
    ASSERT_TRUE(waitFor([&] { return sources.count() == messages; })) << "every title is handed on";
    // The duration is cut to whole seconds, which is why the limit below uses seconds + 1. A run
    // of 2.7 s counts as 2 and allows 3 * 3 = 9 lines of each kind.
    const auto seconds = static_cast<std::size_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
    const std::vector<std::string> lines = log.lines();
    for (const std::string& kind :
         {std::string("I [DJPROTOCOLKBAR] ICYNAME for night is Night "),
          std::string("I [DJPROTOCOLKBAR] Relaying metadata for DJ `night'")})
    {
        // rfind with position 0 matches only at the start of the line, so it works as a test for
        // the prefix.
        const auto written = static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(kind, 0) == 0; }));
        // At least one line is required too, or a log that had gone silent would pass.
        EXPECT_GE(written, 1u) << kind;
        EXPECT_LE(written, 3 * (seconds + 1)) << kind;
    }
}

TEST_F(KbarDj, RefusalsAnswerNakAndClose)
{
    // One refused message: what is done first, the frame sent, and the reply and log line
    // expected. Each case gets its own connection.
    struct refusal
    {
        const char* label;
        std::function<void(kbarClient&)> before;
        std::uint16_t type;
        std::string payload;
        std::string nak; // empty: closed without a reply
        const char* logged = nullptr;
    };
    const auto loggedIn = [this](kbarClient& c)
    {
        c.sendText(kf::AUTHENTICATIONREQUEST, "2:1:night:pw");
        ASSERT_EQ(c.next().text, "ACK:2:Allow");
    };
    const auto nothing = [](kbarClient&) {};
    const std::string t(1, '\0');
    // The reply texts are compared exactly, and their wording differs by message: "Parse Error"
    // for the cipher, "ParseError" for the login, "Parse error" for type and bitrate. Payloads
    // without t are sent with no NUL at all.
    const refusal cases[] = {
        {"cipher 2.0", nothing, kf::CIPHER, "2.0" + t, "NAK:2.0:Version Error"},
        {"empty cipher", nothing, kf::CIPHER, "", "NAK:2:Parse Error"},
        {"cipher with two fields", nothing, kf::CIPHER, "2.1:x" + t, "NAK:2.1:Parse Error"},
        {"empty password field", nothing, kf::AUTHENTICATIONREQUEST, "2:1:night:" + t, "NAK:2:ParseError"},
        {"wrong password", nothing, kf::AUTHENTICATIONREQUEST, "2:1:night:px" + t, "NAK:2:Deny",
         "[DJPROTOCOLKBAR] Login denied from `night' (wrong password)"},
        {"unknown DJ", nothing, kf::AUTHENTICATIONREQUEST, "2:1:ghost:pw" + t, "NAK:2:Deny",
         "[DJPROTOCOLKBAR] Login denied from `ghost' (no such account)"},
        {"set-up before login", nothing, kf::BROADCASTSETUP, "1:1" + t, ""},
        {"audio before login", nothing, kf::MP3DATA, "xxxx", ""},
        {"type in capitals", loggedIn, kf::MSGMIMETYPE, "audio/AAC" + t, "NAK:Unsupported mime type"},
        {"type without a live decoder", loggedIn, kf::MSGMIMETYPE, "audio/ogg" + t, "NAK:Unsupported mime type"},
        {"type of three parts", loggedIn, kf::MSGMIMETYPE, "audio/mpeg/x" + t, "NAK:Parse error"},
        {"standby before a type", loggedIn, kf::STANDBY, "", "NAK:Configuration Error"},
        {"bitrate of one field", loggedIn, kf::BROADCASTSETUP, "128000" + t, "NAK:Parse error"},
    };
    for (const refusal& c : cases)
    {
        kbarClient client(port());
        c.before(client);
        client.sendFrame(c.type, c.payload);
        if (!c.nak.empty())
        {
            const reply r = client.next(15s);
            EXPECT_EQ(r.type, c.type) << c.label;
            EXPECT_EQ(r.text, c.nak) << c.label;
        }
        EXPECT_TRUE(client.closedByServer(15s)) << c.label;
        // Some cases log in as night, so the manager must have let the last DJ go before the next
        // case can be granted at once.
        EXPECT_TRUE(waitFor([&] { return !manager.isDJActive(); })) << c.label;
        if (c.logged != nullptr)
        {
            EXPECT_TRUE(log.waitFor(c.logged, 30s)) << c.logged;
        }
    }
    // "px" is the wrong password tried above. The search covers whole lines, so any other log text
    // containing those two letters would fail here as well.
    for (const std::string& line : log.lines())
    {
        EXPECT_EQ(line.find("px"), std::string::npos) << "a password reached the log: " << line;
    }
}

TEST_F(KbarDj, BadFramesAreDroppedAndTheNextFrameIsRead)
{
    kbarClient c(port());
    c.sendRaw("garbage before any sync byte");
    // A frame whose terminator is not 0, with a sync byte inside it.
    c.sendRaw(std::string("\x5a\x00\x10\x09\x00\x03" "2\x5a" "1" "X", 10));
    // The frame above announces 3 payload bytes and ends in "X" where a 0 belongs. Were the hunt
    // resumed at the 5A inside it, the leftover bytes and the start of the login below would be
    // read as one header.
    EXPECT_TRUE(log.waitFor("E [DJPROTOCOLKBAR] Message had invalid terminator, tossing and retrying"));
    // A half frame, then the rest: a plain login (no cipher asked for).
    std::vector<unsigned char> frame;
    kf::formTextMessage("2:1:night:pw", kf::AUTHENTICATIONREQUEST, frame);
    const std::string whole(frame.begin(), frame.end());
    // The 20 bytes of the login go out as 4, 5 and 11. The first cut falls inside the header and
    // the second inside the payload, so the reader has to keep its place in both.
    c.sendRaw(whole.substr(0, 4));
    std::this_thread::sleep_for(100ms);
    c.sendRaw(whole.substr(4, 5));
    std::this_thread::sleep_for(100ms);
    c.sendRaw(whole.substr(9));
    EXPECT_EQ(c.next().text, "ACK:2:Allow");
    // A second login on the granted connection is refused without asking
    // the manager, and the connection goes on.
    c.sendText(kf::AUTHENTICATIONREQUEST, "2:1:boss:b");
    // The name and password of boss are right, so the denial can only come from the connection
    // already being granted to night.
    EXPECT_EQ(c.next().text, "NAK:2:Deny");
    c.sendText(kf::ICYNAME, "still here");
    EXPECT_EQ(c.next().text, "ACK");
    djInfo dj;
    std::string type;
    std::string address;
    int peerPort = 0;
    ASSERT_TRUE(manager.getActiveDJ(dj, type, address, peerPort));
    EXPECT_EQ(dj.name, utf8("night"));
}

TEST_F(KbarDj, AHeaderAnnouncingTooLongAPayloadDropsTheConnection)
{
    kbarClient c(port());
    c.sendRaw(std::string("\x5a\x00\x70\x00\x3f\xfa", 6)); // 16378 bytes announced
    // Only the header was sent. The close shows that the length is judged there, without waiting
    // for a payload: 3F FA is 16378, one more than allowed.
    EXPECT_TRUE(c.closedByServer());
    EXPECT_TRUE(log.waitFor("Message payload is longer than 16377 bytes"));
    kbarClient d(port());
    d.sendText(kf::CIPHER, "2.1");
    EXPECT_EQ(d.next().text, "ACK:foobar") << "the receiver serves the next DJ";
}

TEST_F(KbarDj, AHigherPriorityDjWaitsAndTakesOverAWaitingDjThatLeavesIsForgotten)
{
    kbarClient night(port());
    login(night);
    kbarClient boss(port());
    boss.sendText(kf::AUTHENTICATIONREQUEST, "2:1:boss:b");
    // The login of boss gets no answer yet; it waits until night has gone, and the grant read next
    // is its first reply.
    EXPECT_TRUE(night.closedByServer()) << "the active DJ is told to stop, without a message of its own";
    EXPECT_EQ(boss.next(15s).text, "ACK:2:Allow");

    // The same login again makes boss stop; this newcomer leaves while it
    // waits, and is forgotten.
    {
        // The client is destroyed right after its login is sent, so the server finds the socket
        // closed while the request is still waiting.
        kbarClient again(port());
        again.sendText(kf::AUTHENTICATIONREQUEST, "2:1:boss:b");
    }
    EXPECT_TRUE(log.waitFor("Remote socket was closed while waiting for permission"));
    EXPECT_TRUE(boss.closedByServer());
    // Were the departed newcomer still remembered, it would be made the active DJ once boss had
    // gone.
    EXPECT_TRUE(waitFor([&] { return !manager.isDJActive(); }));
}

// A DJ told to stop goes within a second whatever its connection is doing,
// not at its next message or after autodumpsourcetime (30 s here): the
// show it sent ahead is not to be heard, and the next DJ is let on.
TEST_F(KbarDj, ADjToldToStopIsGoneWithinASecondInEveryStateOfItsConnection)
{
    // A case brings a connection into some state with into, then has the DJ stopped from outside
    // with stop; state and how only label a failure.
    struct stopCase
    {
        const char* state;
        std::function<void(kbarClient&)> into;
        const char* how;
        std::function<void()> stop;
    };
    const std::string frameOfAudio = [] {
        std::vector<unsigned char> f;
        kf::formMessage(std::string(3000, '\x33').data(), 3000, kf::MP3DATA, f);
        return std::string(f.begin(), f.end());
    }();
    // Declared outside the cases because the connection made in a stop step must stay open until
    // the loop has read its grant.
    std::unique_ptr<kbarClient> boss;
    const stopCase cases[] = {
        {"logged in, waiting for its type",
         [](kbarClient& c)
         {
             c.sendText(kf::AUTHENTICATIONREQUEST, "2:1:night:pw");
             ASSERT_EQ(c.next().text, "ACK:2:Allow");
         },
         "kicked", [&] { manager.banActiveDJ(900); }},
        {"silent after the show it sent ahead",
         [&](kbarClient& c)
         {
             login(c);
             for (int i = 0; i < 5; ++i)
             {
                 c.sendRaw(frameOfAudio);
             }
             // The five frames must be in the ring before the stop, or finding it empty afterwards
             // would prove nothing.
             ASSERT_TRUE(waitFor([&] { return ring.dataSizeLocked() == 5 * 3000u; }));
         },
         "a DJ of higher priority logging in",
         [&]
         {
             boss = std::make_unique<kbarClient>(port());
             boss->sendText(kf::AUTHENTICATIONREQUEST, "2:1:boss:b");
         }},
        {"in the middle of a frame",
         [&](kbarClient& c)
         {
             login(c);
             // 1000 of the frame's 3007 bytes: the header and part of the payload have come, and
             // the reader is left waiting for the rest.
             c.sendRaw(frameOfAudio.substr(0, 1000));
         },
         "its account disabled", [&] { manager.disableDJ("night"); }},
    };
    for (const stopCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.state) + ", " + c.how);
        // Clears what an earlier case left behind. The first case bans night and the last disables
        // it, and either would have the next login refused.
        ASSERT_TRUE(manager.enableDJ("night", false));
        manager.unbanDJ("night");
        ASSERT_TRUE(waitFor([&] { return !manager.isDJActive(); }));
        kbarClient dj(port());
        c.into(dj);
        // An ASSERT inside into returns only from that lambda, so the loop has to look for the
        // failure itself.
        if (HasFatalFailure())
        {
            return;
        }
        c.stop();
        EXPECT_TRUE(dj.closedByServer(5s));
        EXPECT_EQ(ring.dataSizeLocked(), 0u) << "nothing of the show is left to be heard";
        if (boss)
        {
            EXPECT_EQ(boss->next(5s).text, "ACK:2:Allow") << "the next DJ is let on";
            // Closing boss's connection frees the place for the next case, which waits for that
            // before it logs in.
            boss.reset();
        }
    }
}

// A DJ that closes its connection is logged with how far it got, so that
// software giving up at its login is told from a show cut off.
TEST_F(KbarDj, AClosedConnectionIsLoggedWithTheStateItWasIn)
{
    // Two of the cases expect the same line, so finding the text does not show that both were
    // written; the count at the end does.
    struct closeCase
    {
        const char* what;
        std::function<void(kbarClient&)> before;
        std::string logged;
    };
    const closeCase cases[] = {
        {"before any login", [](kbarClient&) {},
         "E [DJPROTOCOLKBAR] Remote socket was closed while waiting for password"},
        {"after the cipher",
         [](kbarClient& c)
         {
             c.sendText(kf::CIPHER, "2.1");
             ASSERT_EQ(c.next().text, "ACK:foobar");
         },
         "E [DJPROTOCOLKBAR] Remote socket was closed while waiting for password"},
        {"logged in, type given, no standby",
         [](kbarClient& c)
         {
             c.sendText(kf::AUTHENTICATIONREQUEST, "2:1:night:pw");
             ASSERT_EQ(c.next().text, "ACK:2:Allow");
             c.sendText(kf::MSGMIMETYPE, "audio/mpeg");
             ASSERT_EQ(c.next().text, "ACK:Ok");
         },
         "E [DJPROTOCOLKBAR] Remote socket was closed while setting up the stream (DJ `night')"},
        {"streaming",
         [this](kbarClient& c)
         {
             login(c);
             c.sendFrame(kf::MP3DATA, "audio");
             ASSERT_TRUE(waitFor([&] { return activeType() == "mp3"; }));
         },
         "E [DJPROTOCOLKBAR] Remote socket was closed while receiving stream (DJ `night')"},
    };
    for (const closeCase& c : cases)
    {
        // The previous case's DJ has been let go first.
        ASSERT_TRUE(waitFor([&] { return !manager.isDJActive(); })) << c.what;
        {
            // The client lives only in this inner scope, and its destructor makes the close that
            // is to be logged.
            kbarClient dj(port());
            c.before(dj);
        }
        EXPECT_TRUE(log.waitFor(c.logged)) << c.what;
    }
    EXPECT_EQ(log.count('E', "Remote socket was closed"), 4) << "one line for each close";
}

TEST(KbarFrame, FramesTextsAndTheCipher)
{
    std::vector<unsigned char> out;
    kf::formTextMessage("ACK:Ok", kf::FLUSHCACHEDMETADATA, out);
    // The sync byte and 00, type 10 06, length 00 07, the six letters with their NUL, and the
    // frame's own terminator.
    EXPECT_EQ(out, (std::vector<unsigned char>{0x5A, 0x00, 0x10, 0x06, 0x00, 0x07, 'A', 'C', 'K', ':', 'O', 'k', 0, 0}));
    out.clear();
    kf::formMessage("", 0, kf::STANDBY, out);
    EXPECT_EQ(out.size(), 7u);
    const std::string big(16378, 'x');
    out.clear();
    EXPECT_NO_THROW(kf::formMessage(big.data(), 16377, kf::MP3DATA, out));
    // The largest frame is 6 + 16377 + 1 = 16384 bytes.
    EXPECT_EQ(out.size(), 16384u);
    out.clear();
    try
    {
        kf::formMessage(big.data(), 16378, kf::MP3DATA, out);
        // Reached only when nothing was thrown. The catch below can then check the message text,
        // which EXPECT_THROW alone would not.
        ADD_FAILURE();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "formMessage message payload 16378 is too big");
    }
    // A refused payload leaves the output untouched, with no half-written header in it.
    EXPECT_TRUE(out.empty());

    // Empty fields are dropped, not returned as empty strings. This is why a login of "2:1:night:"
    // counts as three fields and is a parse error.
    EXPECT_EQ(kf::fields("a::b:"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(kf::fields(""), std::vector<std::string>{});
    for (const std::string text : {"night", "", "exactly8", "a longer text of many blocks"})
    {
        for (const std::string key : {"foobar", "abc", "0123456789abcdefXYZW"})
        {
            // The texts are empty, shorter than a block, exactly one block and several blocks
            // long. Each must come back at its own length, so any padding has to be gone after
            // deciphering.
            EXPECT_EQ(kf::decipherHex(kf::encipherHex(text, key), key), text) << text << " / " << key;
        }
    }
    EXPECT_EQ(kf::encipherHex("", "k"), "");
    // Keys are brought to 16 bytes: a shorter one is filled up with zeros ("abc" and 13 of them),
    // and of a longer one, as in the next check, only the first 16 count.
    EXPECT_EQ(kf::encipherHex("x", "abc"), kf::encipherHex("x", std::string("abc") + std::string(13, '\0')));
    EXPECT_EQ(kf::encipherHex("x", "0123456789abcdefXYZW"), kf::encipherHex("x", "0123456789abcdef"));
    const std::string hex = kf::encipherHex("abcdefg", "key");
    // Seven letters fill one block of 8 bytes, which is 16 hex digits.
    EXPECT_EQ(hex.size(), 16u);
    // With an odd number of digits the missing last one is read as 0.
    EXPECT_EQ(kf::decipherHex(hex.substr(0, 15), "key"), kf::decipherHex(hex.substr(0, 15) + "0", "key"));
}

TEST(KbarFrameReader, HuntsForSyncChecksTheLengthAtTheHeaderAndTheTerminator)
{
    // Each case gives the bytes fed in, the result expected at the end and how many bytes were
    // thrown away before the sync byte, such as 2 for the leading "ab".
    struct readCase
    {
        std::string bytes;
        kbarFrameReader::result last;
        std::uint32_t skipped;
    };
    // The last two cases end at the header. FF FF is 65535 and is refused there, while 3F F9 is
    // 16377, the largest length allowed, so the reader just asks for more.
    const readCase cases[] = {
        {std::string("\x5a\x00\x10\x09\x00\x00\x00", 7), kbarFrameReader::frameReady, 0},
        {std::string("ab\x5a\x00\x10\x09\x00\x01x\x00", 10), kbarFrameReader::frameReady, 2},
        {std::string("\x5a\x00\x10\x09\x00\x01xy", 8), kbarFrameReader::badTerminator, 0},
        {std::string("\x5a\x00\x70\x00\xff\xff", 6), kbarFrameReader::tooLong, 0},
        {std::string("\x5a\x00\x70\x00\x3f\xf9", 6), kbarFrameReader::needMore, 0},
    };
    for (const readCase& c : cases)
    {
        kbarFrameReader reader;
        std::size_t at = 0;
        std::uint32_t skipped = 0;
        kbarFrameReader::result r = kbarFrameReader::needMore;
        while (at < c.bytes.size())
        {
            // The reader says how many bytes it wants and where they go, and took then judges
            // them. Its wish is cut to what is left, as a short read from a socket would do.
            const std::uint32_t n =
                std::min<std::uint32_t>(reader.wanted(), static_cast<std::uint32_t>(c.bytes.size() - at));
            std::memcpy(reader.space(), c.bytes.data() + at, n);
            at += n;
            // The same counter goes into every call of a case, so at the end it must hold the
            // total, whatever the number of reads.
            r = reader.took(n, skipped);
            if (r != kbarFrameReader::needMore)
            {
                break;
            }
        }
        EXPECT_EQ(r, c.last);
        EXPECT_EQ(skipped, c.skipped);
        // However the case ended, the reader must not have filled more than one frame of the
        // largest size.
        EXPECT_LE(reader.fill(), kbarFrame::maxFrame);
    }
}

} // namespace

namespace
{
// An ICY source client given the framed port by mistake: it sends its
// password line and waits for an answer.
class KbarDjTimeout : public ::testing::Test
{
protected:
    KbarDjTimeout()
    {
        theDJManager.set(&manager);
        djLiveBuffer.set(&ring);
        // Started after the globals are set, as in the fixture above, and joined before they are
        // cleared. No accounts are loaded, since the client here never gets as far as a login.
        receiver.start();
    }
    ~KbarDjTimeout() override
    {
        receiver.stop();
        receiver.join();
        djLiveBuffer.set(nullptr);
        theDJManager.set(nullptr);
    }

    testSupport::logCapture log;
    // The time-out is one second, which keeps the test short. The djport value is the one the log
    // line is expected to name.
    sourcesTest::configScope options{"autodumpsourcetime=1\ndjport=8020\n"};
    djManager manager;
    circularBuffer ring{1 << 16};
    Tthread<djConnection<djProtocolKbar>> receiver{0};
};

// A DJ's software that reads none of its replies leaves the connection
// holding one it cannot send. Sliced by hand over a socket pair with a
// small buffer, so that the reply stays unsent for certain: told to stop,
// the DJ goes at its next slice, not once the reply is out or at
// autodumpsourcetime. The long cipher key makes each reply a long one.
class KbarDjSending : public ::testing::Test
{
protected:
    KbarDjSending()
    {
        std::map<utf8, djInfo> accounts;
        djInfo night(1, "night", "pw");
        night.enabled = true;
        accounts["night"] = night;
        manager.setDJList(accounts);
        theDJManager.set(&manager);
        djLiveBuffer.set(&ring);
        // ends[0] is the server's side, handed to timeSlice, and ends[1] the DJ's. Nothing in the
        // test reads from ends[1], so replies pile up until the buffer is full.
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        {
            throw std::runtime_error("no socket pair");
        }
        const int small = 4096;
        ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
        ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    }
    ~KbarDjSending() override
    {
        ::close(ends[0]);
        ::close(ends[1]);
        djLiveBuffer.set(nullptr);
        theDJManager.set(nullptr);
    }

    void send(std::uint16_t type, const std::string& text)
    {
        std::vector<unsigned char> f;
        kf::formTextMessage(text, type, f);
        // The socket does not block, so the whole frame must fit at once. A partial send would
        // leave a broken frame and is treated as a failure.
        ASSERT_EQ(::send(ends[1], f.data(), f.size(), 0), static_cast<ssize_t>(f.size()));
    }

    testSupport::logCapture log;
    // With this key a cipher reply takes 4 + 1000 + 1 bytes of payload and 7 of framing, 1012 in
    // all. Twenty of them make 20240 bytes, far more than the small send buffer takes.
    sourcesTest::configScope options{"djcipher=" + std::string(1000, 'k') + "\n"};
    djManager manager;
    circularBuffer ring{1 << 16};
    int ends[2] = {-1, -1};
};

TEST_F(KbarDjSending, ADjToldToStopWhileItsReplyCannotBeSentGoesAtItsNextSlice)
{
    // Driven by direct calls on the test's own thread, with no receiver running, so nothing
    // changes between two slices except what the test does.
    djProtocolKbar dj("127.0.0.1", 5000);
    // Slices until a result satisfies the condition, and gives up after 1000 tries so that a
    // connection that gets stuck fails the test instead of hanging it.
    const auto sliceUntil = [&](const std::function<bool(const timeSliceResult&)>& wanted)
    {
        for (int i = 0; i < 1000; ++i)
        {
            if (wanted(dj.timeSlice(ends[0])))
            {
                return true;
            }
        }
        return false;
    };
    send(kf::AUTHENTICATIONREQUEST, "2:1:night:pw");
    // Granted, the reply sent, and waiting for the next frame.
    ASSERT_TRUE(sliceUntil([&](const timeSliceResult& r) { return r.wantRead && manager.isDJActive(); }));
    for (int i = 0; i < 20; ++i)
    {
        send(kf::CIPHER, "2.1");
    }
    // Two slices in a row that wait to write: the reply in hand does not fit.
    bool waitedBefore = false;
    // A single wish to write may be just the step before a reply goes out. Only a second one
    // straight after it shows that the socket took no more.
    ASSERT_TRUE(sliceUntil(
        [&](const timeSliceResult& r)
        {
            const bool stuck = waitedBefore && r.wantWrite;
            waitedBefore = r.wantWrite;
            return stuck;
        }));
    manager.stopActiveDJ();
    const timeSliceResult next = dj.timeSlice(ends[0]);
    // The second slice runs only if the first did not finish, because || stops at a true left
    // side. The DJ thus has two slices at most to be gone.
    EXPECT_TRUE(next.isDone || dj.timeSlice(ends[0]).isDone) << "the DJ goes at its next slice";
    EXPECT_FALSE(manager.isDJActive());
}

TEST_F(KbarDjTimeout, TheTimeOutNamesThePeerAndTheProtocolThePortTakes)
{
    kbarClient c(receiver.localPort());
    // The text holds no sync byte (5A, the letter Z), so no frame ever starts. Bytes have arrived,
    // yet the connection must still time out.
    c.sendRaw("night:pw\r\nicy-name:Night\r\n\r\n");
    EXPECT_TRUE(c.closedByServer(30s));
    // The expected text stops at the colon because the client's own port is picked by the system
    // and differs from run to run.
    EXPECT_TRUE(log.waitFor("E [DJPROTOCOLKBAR] Timeout while waiting to receive packet from 127.0.0.1:"));
    EXPECT_TRUE(log.waitFor("(this port takes the framed DJ protocol; ICY DJ clients are given port 8020)"));
}
} // namespace
