// The one browser check: Debian's chromium, headless, shows a page with both
// meter image streams while the daemon plays a loud and then a quiet tone;
// its screenshots during the two differ. The daemon uses the meter images
// shipped in examples/vu.
#include "tests/admin/adminTestSupport.h"
#include "tests/support/childProcess.h"
#include "tests/support/icecastServer.h"
#include "tests/admin/vuTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <poll.h>
#include <unistd.h>

namespace
{

using namespace std::chrono_literals;
using adminTest::adminDaemon;

const char* const chromium = "/usr/bin/chromium";

// The latest left level that /vu.bin reports: reads whatever has come and
// keeps the last whole frame.
class levelWatch
{
public:
    explicit levelWatch(int adminPort) : m_client(adminPort)
    {
        m_client.send("GET /vu.bin?period=100 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }

    // Waits until the latest level satisfies the condition; false after the
    // time given.
    bool waitUntil(const std::function<bool(int)>& condition, std::chrono::seconds limit)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until)
        {
            if (drain() && condition(m_level))
            {
                return true;
            }
        }
        return false;
    }

    // Reads all that is waiting; false when no whole frame came.
    bool drain()
    {
        bool any = false;
        pollfd p{m_client.get(), POLLIN, 0};
        while (::poll(&p, 1, 200) == 1)
        {
            char bytes[4096];
            const ssize_t n = ::recv(m_client.get(), bytes, sizeof bytes, MSG_DONTWAIT);
            if (n <= 0)
            {
                return any;
            }
            m_pending.append(bytes, static_cast<std::size_t>(n));
            if (!m_headerDone)
            {
                const std::size_t header = m_pending.find("\r\n\r\n");
                if (header == std::string::npos)
                {
                    continue;
                }
                m_pending.erase(0, header + 4);
                m_headerDone = true;
            }
            while (m_pending.size() >= 3)
            {
                m_level = static_cast<unsigned char>(m_pending[1]);
                m_pending.erase(0, 3);
                any = true;
            }
            p.revents = 0;
            if (::poll(&p, 1, 0) != 1)
            {
                break;
            }
        }
        return any;
    }

    int level() const { return m_level; }

private:
    netTest::client m_client;
    std::string m_pending;
    bool m_headerDone = false;
    int m_level = -1;
};

// One headless screenshot of the page, taken a few seconds after loading
// starts (the image streams never finish loading).
std::string screenshot(const testSupport::tempDir& dir, const std::string& page, const std::string& name)
{
    const std::string file = dir.file(name);
    std::filesystem::remove(file);
    std::vector<std::string> argv{chromium,
                                  "--headless",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--user-data-dir=" + dir.file("profile-" + name),
                                  "--window-size=320,120",
                                  "--timeout=4000",
                                  "--screenshot=" + file};
    if (::geteuid() == 0)
    {
        argv.push_back("--no-sandbox");
    }
    argv.push_back("file://" + page);
    testSupport::childProcess browser(argv, {.outputFile = dir.file(name + ".out")});
    browser.waitFor(60s);
    return std::filesystem::exists(file) ? testSupport::readFile(file) : std::string();
}

TEST(VUBrowser, TheMetersMoveWithTheMusic)
{
    if (!std::filesystem::exists(chromium))
    {
        GTEST_SKIP() << "chromium is not installed";
    }
    testSupport::icecastServer icecast;
    testSupport::tempDir media;
    // Long tones, so that each screenshot falls well inside one of them.
    testSupport::writeFile(media.file("loud.wav"), vuTest::toneWav(25.0, 30000.0));
    testSupport::writeFile(media.file("quiet.wav"), vuTest::toneWav(25.0, 1000.0));
    testSupport::writeFile(media.file("playlist.lst"), media.file("loud.wav") + "\n" + media.file("quiet.wav") + "\n");
    adminTest::daemonSettings s;
    s.extraLines = "playlistfile=" + media.file("playlist.lst") + "\nshuffle=0\nxfade=0\n" +
                   "vuimagedirectory=" + std::string(MIROLANE_SOURCE_DIR) + "/examples/vu/\n" +
                   "outprotocol_1=1\nendpointname_1=vu\nencoder_1=mp3\nbitrate_1=128000\n"
                   "samplerate_1=44100\nchannels_1=2\nserverip_1=127.0.0.1\nserverport_1=" +
                   std::to_string(icecast.port()) + "\npassword_1=" + icecast.sourcePassword() + "\n";
    adminDaemon daemon(s);
    ASSERT_TRUE(daemon.waitUntilServing()) << daemon.log();

    const std::string page = media.file("meters.html");
    testSupport::writeFile(page, "<!DOCTYPE html><html><body style=\"margin:0;background:#000\">"
                                 "<img id=\"left\" src=\"" + daemon.url("/vumeterleft") + "\"><br>"
                                 "<img id=\"right\" src=\"" + daemon.url("/vumeterright") + "\">"
                                 "</body></html>");
    levelWatch watch(daemon.port());

    // Each screenshot counts only when the level was still on the same side
    // after it; a few tries allow for a tone change in the middle.
    auto shotDuring = [&](const std::function<bool(int)>& side, const std::string& name)
    {
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            if (!watch.waitUntil(side, 120s))
            {
                return std::string();
            }
            std::string shot = screenshot(media, page, name);
            watch.drain();
            if (!shot.empty() && side(watch.level()))
            {
                return shot;
            }
        }
        return std::string();
    };
    const std::string loud = shotDuring([](int level) { return level >= 80; }, "loud.png");
    ASSERT_FALSE(loud.empty()) << "level " << watch.level() << "\n" << daemon.log();
    const std::string quiet = shotDuring([](int level) { return level <= 10; }, "quiet.png");
    ASSERT_FALSE(quiet.empty()) << "level " << watch.level();
    EXPECT_NE(loud, quiet) << "the meters look the same during the loud and the quiet tone";
}

} // namespace
