// Peers that flood the real daemon with titles, relayed to a real icecast2:
// a hostile relay upstream (icy-metaint 1 or 16, a 4,080-byte title block
// after every audio block, titles that change with every block and then one
// title repeated), and the DJ on air giving hundreds of titles a second
// through the title page or in band on the framed port. The log grows by a
// few lines a second, icecast2 is sent only the changes, at most one a
// second, its listeners end up with the last title given, and once the
// source is off air nothing of it is sent any more.
#include "sources/kessabar/kbarFrame.h"
#include "tests/sources/audioFixtures.h"
#include "tests/support/childProcess.h"
#include "tests/support/daemonProcess.h"
#include "tests/support/djPeer.h"
#include "tests/support/eventually.h"
#include "tests/support/fakeServer.h"
#include "tests/support/icecastServer.h"
#include "tests/support/icyListener.h"
#include "tests/support/localPorts.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using namespace std::chrono_literals;
using testSupport::readFile;
using testSupport::writeFile;

constexpr int samplerate = 44100;
const std::string repeated = "Same title";

// Sends `audio` (from its start again when it runs out) at its bitrate, a
// piece at a time through `send`, and calls `between` while no piece is
// due, until `stop` or a failed send.
void inRealTime(const std::string& audio, int bytesPerSecond, std::size_t piece,
                const std::function<bool(const std::string&)>& send, const std::function<void()>& between,
                const std::atomic<bool>& stop)
{
    const auto began = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    while (!stop)
    {
        const double due = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() *
                           bytesPerSecond;
        if (static_cast<double>(sent) > due)
        {
            between();
            continue;
        }
        const std::size_t at = sent % audio.size();
        if (!send(audio.substr(at, std::min(piece, audio.size() - at))))
        {
            return;
        }
        sent += std::min(piece, audio.size() - at);
    }
}

// The title of a flood's n-th update: a new one each time, or one repeated.
std::string floodTitle(long n, bool repeating)
{
    return repeating ? repeated : "Flood " + std::to_string(n);
}

// An ICY v1 upstream with a metadata interval: after every `interval`
// audio bytes a length byte of 255 and a 4,080-byte block whose StreamTitle
// is the next flood title, padded out.
class hostileUpstream
{
public:
    hostileUpstream(std::string audio, int bitrateKbps, int interval)
        : m_audio(std::move(audio)), m_bitrateKbps(bitrateKbps), m_interval(interval)
    {
        m_thread = std::thread([this] { serve(); });
    }
    ~hostileUpstream()
    {
        m_stop = true;
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_server.port()) + "/live"; }
    void repeatOneTitle() { m_repeating = true; }

private:
    std::string block(long n) const
    {
        const std::string head = "StreamTitle='" + floodTitle(n, m_repeating) + " ";
        const std::string tail = "';";
        return std::string(1, '\xff') + head + std::string(4080 - head.size() - tail.size(), 'T') + tail;
    }

    void serve()
    {
        while (!m_stop)
        {
            testSupport::fakeConnection c = m_server.accept(100ms);
            if (!c.valid())
            {
                continue;
            }
            c.readUntil("\r\n\r\n", 10s);
            try
            {
                c.send("ICY 200 OK\r\nContent-Type: audio/mpeg\r\nicy-br:" + std::to_string(m_bitrateKbps) +
                       "\r\nicy-metaint:" + std::to_string(m_interval) + "\r\n\r\n");
                long n = 0;
                inRealTime(
                    m_audio, m_bitrateKbps * 125, static_cast<std::size_t>(m_interval),
                    [&](const std::string& piece)
                    {
                        c.send(piece + std::string(static_cast<std::size_t>(m_interval) - piece.size(), '\0') +
                               block(n++));
                        return !c.waitClosed(0ms);
                    },
                    [] { std::this_thread::sleep_for(1ms); }, m_stop);
            }
            catch (const std::exception&)
            {
                // The relay went away mid-send.
            }
        }
    }

    testSupport::fakeServer m_server;
    const std::string m_audio;
    const int m_bitrateKbps;
    const int m_interval;
    std::atomic<bool> m_repeating{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

std::string frame(std::uint16_t type, const std::string& payload)
{
    std::vector<unsigned char> bytes;
    kbarFrame::formMessage(payload.data(), payload.size(), type, bytes);
    return std::string(bytes.begin(), bytes.end());
}

std::string textFrame(std::uint16_t type, const std::string& text)
{
    return frame(type, text + std::string(1, '\0'));
}

// One HTTP/1.0 exchange with the daemon's title page; its answer.
std::string titlePageRequest(int port, const std::string& query)
{
    testSupport::djPeer page(port);
    if (!page.send("GET /admin.cgi?" + query + " HTTP/1.0\r\n\r\n"))
    {
        return {};
    }
    return page.read(4096, 10s);
}

class PeerTitleFloods : public ::testing::Test
{
protected:
    PeerTitleFloods()
    {
        writeFile(dir.file("Local tone.wav"),
                  audioFixtures::wavFile(audioFixtures::sine(samplerate, 2, samplerate * 300, 440.0)));
        writeFile(dir.file("playlist.lst"), dir.file("Local tone.wav") + "\n");
        while (std::abs(djport2 - djport) < 2)
        {
            djport2 = testSupport::freePortPair();
        }
    }
    ~PeerTitleFloods() override
    {
        if (m_daemon.pid > 0)
        {
            ::kill(m_daemon.pid, SIGTERM);
            testSupport::exitStatus(m_daemon.pid);
        }
    }

    // The daemon with one ICY-style endpoint on the icecast2, the playlist
    // and the calendar's one event; a listener on the endpoint's mount once
    // it is up. The time a title waits for its audio (the encoded audio the
    // endpoint holds ahead of the server) is cut short: a high bitrate, and
    // the correction the option gives for a server that buffers more.
    void startDaemon(const std::string& event)
    {
        writeFile(dir.file("calendar.xml"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<eventlist>\n" + event + "\n</eventlist>\n");
        writeFile(dir.file("station.conf"),
                  "log=1\nscreenlog=0\nlogfile=" + logFile + "\nplaylistfile=" + dir.file("playlist.lst") +
                      "\nshuffle=0\nxfade=0\ncalendarfile=" + dir.file("calendar.xml") +
                      "\ncalendarrewrite=0\nconfigrewrite=0\nadminport=" + std::to_string(adminPort) +
                      "\nadminpassword=pw\ncalyxtonemetadatafudgefactor=-5\ndjport=" + std::to_string(djport) + "\ndjport2=" +
                      std::to_string(djport2) + "\ndjlogin_1=night\ndjpassword_1=night-pw\ndjpriority_1=1\n"
                      "outprotocol_1=1\nendpointname_1=onair\nencoder_1=mp3\nbitrate_1=320000\nsamplerate_1=" +
                      std::to_string(samplerate) + "\nchannels_1=2\nserverip_1=127.0.0.1\nserverport_1=" +
                      std::to_string(icecast.port()) + "\npassword_1=" + icecast.sourcePassword() + "\n");
        m_daemon = testSupport::spawnDaemon(dir, {dir.file("station.conf")});
        reaper.watch(m_daemon.pid);
        ASSERT_TRUE(icecast.waitForStatus("\"listenurl\"", 60s, lastStatus)) << lastStatus << readFile(logFile);
        listener = std::make_unique<testSupport::icyListener>(icecast.port(), "/stream");
    }

    // The admin server's answer to a POST of form data to /api.
    std::string api(const std::string& form)
    {
        testSupport::childProcess curl({"curl", "-s", "-u", "admin:pw", "-o", dir.file("api.out"), "--data", form,
                                        "http://127.0.0.1:" + std::to_string(adminPort) + "/api"},
                                       {});
        curl.waitFor(30s);
        return readFile(dir.file("api.out"));
    }

    long long logBytes() const
    {
        struct stat s{};
        return ::stat(logFile.c_str(), &s) == 0 ? static_cast<long long>(s.st_size) : 0;
    }

    // The title updates icecast2 took in this case (its access log has a
    // line for each, without the title).
    std::size_t titleRequests() const
    {
        const std::string marker = "\"GET /admin.cgi ";
        const std::string log = icecast.accessLog();
        std::size_t n = 0;
        for (std::size_t at = log.find(marker, m_caseStart); at != std::string::npos; at = log.find(marker, at + 1))
        {
            ++n;
        }
        return n;
    }
    // A case of a table starts: the server's requests so far are another case's.
    void newCase() { m_caseStart = icecast.accessLog().size(); }
    void stopDaemon()
    {
        listener.reset();
        ::kill(m_daemon.pid, SIGTERM);
        EXPECT_EQ(testSupport::exitStatus(m_daemon.pid), 0);
        m_daemon.pid = -1;
    }
    static std::size_t titlesStartingWith(const testSupport::icyRecording& heard, const std::string& start)
    {
        std::size_t n = 0;
        for (const testSupport::icyTitle& t : heard.titles)
        {
            n += t.text.rfind(start, 0) == 0 ? 1 : 0;
        }
        return n;
    }

    bool onAir(const std::string& title, std::chrono::seconds limit = 90s)
    {
        return icecast.waitForStatus("\"title\":\"" + title, limit, lastStatus);
    }

    // The flood goes on for a window of seconds: the log grows by a few
    // lines a second of each kind, and icecast2 is sent at most one title a
    // second, each a change.
    void expectAFewLinesAndOnlyChanges(std::chrono::seconds window, const std::string& floodLine)
    {
        ASSERT_TRUE(testSupport::waitForText(logFile, floodLine, 60)) << readFile(logFile).substr(0, 20000);
        const long long before = logBytes();
        const std::size_t requestsBefore = titleRequests();
        std::this_thread::sleep_for(window);
        const long long grown = logBytes() - before;
        const auto seconds = static_cast<long long>(window.count());
        // Eight kinds of line at three a second and 400 bytes each, and
        // some lines of the daemon's own: the flood wrote megabytes before.
        EXPECT_LE(grown, 8 * 3 * seconds * 400 + 8192) << readFile(logFile).substr(0, 20000);
        EXPECT_LE(titleRequests() - requestsBefore, static_cast<std::size_t>(seconds + 3)) << "one a second at most";
        EXPECT_TRUE(onAir("Flood ", 30s)) << lastStatus;
        const testSupport::icyRecording heard = listener->heard();
        for (std::size_t i = 1; i < heard.titles.size(); ++i)
        {
            EXPECT_NE(heard.titles[i].text, heard.titles[i - 1].text) << "a title the server had, sent again";
        }
    }

    // The flood turns to one title repeated: the server gets it once, and
    // that is what a listener ends with.
    void expectTheRepeatSentOnce()
    {
        ASSERT_TRUE(onAir(repeated, 60s)) << lastStatus;
        EXPECT_TRUE(listener->waitFor(
            [](const testSupport::icyRecording& r)
            { return !r.titles.empty() && r.titles.back().text.rfind(repeated, 0) == 0; },
            30s))
            << "the listener ends with the last title given";
        const std::size_t requests = titleRequests();
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(titleRequests(), requests) << "a title that did not change is not sent again";
        EXPECT_EQ(titlesStartingWith(listener->heard(), repeated), 1u);
    }

    // The source is off air: the playlist's title follows, and nothing of
    // the flood after it.
    void expectNothingMoreOnceOffAir()
    {
        ASSERT_TRUE(onAir("Local tone", 60s)) << lastStatus;
        EXPECT_TRUE(listener->waitFor(
            [](const testSupport::icyRecording& r)
            { return !r.titles.empty() && r.titles.back().text == "Local tone"; },
            30s));
        const std::size_t requests = titleRequests();
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(titleRequests(), requests) << "sent after the source went off air";
        const testSupport::icyRecording heard = listener->heard();
        ASSERT_FALSE(heard.titles.empty());
        EXPECT_EQ(heard.titles.back().text, "Local tone");
    }

    testSupport::icecastServer icecast;
    testSupport::tempDir dir;
    const std::string logFile = dir.file("station.log");
    const int adminPort = testSupport::freePortPair();
    const int djport = testSupport::freePortPair();
    int djport2 = testSupport::freePortPair();
    std::string lastStatus;
    testSupport::daemonReaper reaper;
    testSupport::daemonProcess m_daemon;
    std::unique_ptr<testSupport::icyListener> listener;
    std::size_t m_caseStart = 0;
};

// Before, 13 MB of log a minute, some 6,000 title requests a minute sent on,
// still draining a minute after the relay event was deleted.
TEST_F(PeerTitleFloods, AHostileRelayUpstream)
{
    struct upstreamCase
    {
        const char* name;
        int interval;
        int bitrateKbps;
        int rate;
        int channels;
    };
    // Either way a thousand title blocks a second.
    const upstreamCase cases[] = {
        {"icy-metaint 1", 1, 8, 8000, 1},
        {"icy-metaint 16", 16, 128, samplerate, 2},
    };
    for (const upstreamCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        newCase();
        audioFixtures::mp3Options options;
        options.bitRateKbps = c.bitrateKbps;
        options.infoTag = false;
        hostileUpstream upstream(audioFixtures::encodeMp3(
                                     audioFixtures::sine(c.rate, c.channels, std::size_t(c.rate) * 40, 660.0), options),
                                 c.bitrateKbps, c.interval);
        startDaemon("<event type=\"relay\"><relay priority=\"1\" url=\"" + upstream.url() +
                    "\" /><calendar /></event>");
        ASSERT_FALSE(HasFatalFailure());
        expectAFewLinesAndOnlyChanges(6s, "[SOURCERELAY] Relaying metadata (Flood ");
        ASSERT_FALSE(HasFatalFailure());
        upstream.repeatOneTitle();
        expectTheRepeatSentOnce();
        ASSERT_FALSE(HasFatalFailure());

        const std::string events = api("op=listevents&seq=1");
        const std::size_t id = events.find("<id>");
        ASSERT_NE(id, std::string::npos) << events;
        const std::string number = events.substr(id + 4, events.find("</id>", id) - id - 4);
        EXPECT_EQ(api("op=deleteevent&seq=2&id=" + number).find("<error>"), std::string::npos);
        expectNothingMoreOnceOffAir();
        stopDaemon();
    }
}

// The framed protocol's next reply frame's text; empty when none came.
std::string framedReply(testSupport::djPeer& dj)
{
    const std::string header = dj.read(6, 30s);
    if (header.size() < 6)
    {
        return {};
    }
    const std::size_t length = (static_cast<unsigned char>(header[4]) << 8) | static_cast<unsigned char>(header[5]);
    const std::string rest = dj.read(length + 1, 30s);
    return kbarFrame::payloadText(reinterpret_cast<const unsigned char*>(rest.data()),
                                  static_cast<std::uint32_t>(std::min(rest.size(), length)));
}

std::string percentEncoded(const std::string& text)
{
    std::string out;
    for (const char c : text)
    {
        out += c == ' ' ? std::string("%20") : std::string(1, c);
    }
    return out;
}

// Before, 1.5 MB of log a minute, two lines and a request to the server for
// every update, unchanged ones included; a framed DJ's in-band titles went
// past the flood guard once it had logged in.
TEST_F(PeerTitleFloods, TheDjOnAirGivingHundredsOfTitlesASecond)
{
    struct djCase
    {
        const char* name;
        bool framed;
    };
    const djCase cases[] = {{"through the title page", false}, {"in band on the framed port", true}};
    audioFixtures::mp3Options plain;
    plain.infoTag = false;
    const std::string show =
        audioFixtures::encodeMp3(audioFixtures::sine(samplerate, 2, std::size_t(samplerate) * 40, 880.0), plain);
    for (const djCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        newCase();
        startDaemon("<event type=\"dj\"><dj archive=\"0\">night</dj><calendar /></event>");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(testSupport::eventually(
            [&] { return api("op=listdjs&seq=1&name=night").find("<enabled>1</enabled>") != std::string::npos; },
            60s))
            << readFile(logFile);

        std::atomic<bool> stop{false};
        std::atomic<bool> repeating{false};
        std::atomic<bool> loggedIn{false};
        std::vector<std::thread> peers;
        if (c.framed)
        {
            peers.emplace_back(
                [&]
                {
                    testSupport::djPeer dj(djport2);
                    dj.send(textFrame(kbarFrame::AUTHENTICATIONREQUEST, "2.0:1:night:night-pw"));
                    const bool allowed = framedReply(dj) == "ACK:2.0:Allow";
                    dj.send(textFrame(kbarFrame::MSGMIMETYPE, "audio/mpeg"));
                    framedReply(dj);
                    dj.send(frame(kbarFrame::STANDBY, ""));
                    loggedIn = allowed && framedReply(dj) == "ACK:Data transfer mode";
                    long n = 0;
                    inRealTime(
                        show, 16000, 4000, [&](const std::string& piece)
                        { return dj.send(frame(kbarFrame::MP3DATA, piece)); },
                        [&]
                        {
                            const std::string xml = "<metadata><song><name>" + floodTitle(n++, repeating) +
                                                    "</name></song></metadata>";
                            dj.send(frame(kbarFrame::METADATAXML,
                                          std::string("\0\1\0\1\0\1", 6) + xml + std::string(1, '\0')));
                            std::this_thread::sleep_for(1ms);
                        },
                        stop);
                });
        }
        else
        {
            peers.emplace_back(
                [&]
                {
                    testSupport::djPeer dj(djport + 1);
                    const std::string granted = "OK2\r\nicy-caps:11\r\n\r\n";
                    loggedIn = dj.send("night:night-pw\r\n") && dj.read(granted.size(), 30s) == granted &&
                               dj.send("content-type:audio/mpeg\r\n\r\n");
                    inRealTime(
                        show, 16000, 4000, [&](const std::string& piece) { return dj.send(piece); },
                        [] { std::this_thread::sleep_for(1ms); }, stop);
                });
            peers.emplace_back(
                [&]
                {
                    for (long n = 0; !stop; ++n)
                    {
                        titlePageRequest(djport, "pass=night:night-pw&mode=updinfo&song=" +
                                                     percentEncoded(floodTitle(n, repeating)));
                    }
                });
        }
        const auto joinPeers = [&]
        {
            stop = true;
            for (std::thread& t : peers)
            {
                t.join();
            }
            peers.clear();
        };
        expectAFewLinesAndOnlyChanges(6s, c.framed ? "[DJPROTOCOLKBAR] Relaying metadata for DJ `night'"
                                                   : "[TITLEUPDATE] Relaying DJ metadata");
        if (!HasFatalFailure())
        {
            repeating = true;
            expectTheRepeatSentOnce();
        }
        joinPeers();
        ASSERT_FALSE(HasFatalFailure());
        expectNothingMoreOnceOffAir();
        stopDaemon();
    }
}

} // namespace
