// The DJ port's title page: only the DJ on air, with its own account name
// and password, changes the title, which goes to that DJ's metadata.
#include "control/service/titleUpdateHandler.h"

#include "net/pagelo/pagelo.h"
#include "sources/dj/djManager.h"
#include "sources/interfaces/sourceManagerInterface.h"
#include "tests/support/localPorts.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{

using uniString::utf8;

class recordingSourceManager : public sourceManagerInterface
{
public:
    sourceDescriptor currentSource() override { return sourceDescriptor_dj("night"); }
    void setSourceMetadata(const metadataRecord& record, const sourceDescriptor& source, bool crossfade) override
    {
        records.push_back(record);
        sources.push_back(source);
        crossfades.push_back(crossfade);
    }
    void refreshSourceMetadata(const sourceDescriptor&, bool, bool) override {}
    void removeSourceMetadata(const sourceDescriptor&) override {}

    std::vector<metadataRecord> records;
    std::vector<sourceDescriptor> sources;
    std::vector<bool> crossfades;
};

class TitleUpdate : public ::testing::Test
{
protected:
    TitleUpdate()
    {
        std::map<utf8, djInfo> accounts;
        for (const char* name : {"night", "day"})
        {
            djInfo dj(1, name, std::string(name) + "-pw");
            dj.enabled = true;
            accounts[name] = dj;
        }
        manager.setDJList(accounts);
        theDJManager.set(&manager);
        theSourceManager.set(&sources);
    }
    ~TitleUpdate() override
    {
        theSourceManager.set(nullptr);
        theDJManager.set(nullptr);
    }

    void goOnAir()
    {
        bool archive = false;
        ASSERT_EQ(manager.runPermission("night", "night-pw", "127.0.0.1", 1, archive), djManager::granted);
    }

    // The handler's answer and reply for a query (null: no "?").
    std::pair<int, std::string> ask(const char* query)
    {
        std::vector<char> reply(128000, '\0');
        int length = static_cast<int>(reply.size());
        const int ok = titleUpdateHandler(query, "127.0.0.1", reply.data(), &length);
        return {ok, ok > 0 ? std::string(reply.data(), static_cast<std::size_t>(length)) : std::string()};
    }

    // Past the free attempts, a wait no test outlasts.
    static loginThrottlePolicy slowThrottle()
    {
        loginThrottlePolicy rules;
        rules.firstDelay = std::chrono::hours(1);
        return rules;
    }

    testSupport::logCapture log;
    djManager manager{slowThrottle()};
    recordingSourceManager sources;
};

TEST_F(TitleUpdate, TheDjOnAirChangesItsTitle)
{
    goOnAir();
    const auto [ok, page] = ask("pass=night:night-pw&mode=updinfo&song=Late%20News&url=http://x");
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(page, "<html><body>Title Updated</body></html>");
    ASSERT_EQ(sources.records.size(), 1u);
    EXPECT_EQ(sources.records[0].text, utf8("Late News"));
    EXPECT_TRUE(sources.records[0].plainTitle);
    EXPECT_EQ(sources.sources[0], sourceDescriptor_dj("night"));
    EXPECT_FALSE(sources.crossfades[0]);
    EXPECT_TRUE(log.waitFor("I [TITLEUPDATE] Receiving DJ metadata \"Late News\""));
    EXPECT_TRUE(log.waitFor("I [TITLEUPDATE] Relaying DJ metadata"));
}

TEST_F(TitleUpdate, RefusalsLogOneWarningAndStoreNothing)
{
    struct refusal
    {
        const char* query;
        bool onAir;
        const char* warning;
    };
    const refusal cases[] = {
        {"pass=night:night-pw&mode=updinfo&song=x", false, "[TITLEUPDATE] No DJ connected"},
        {nullptr, false, "[TITLEUPDATE] No DJ connected"},
        {nullptr, true, "[TITLEUPDATE] DJ password has bad format"},
        {"pass=nightpw&mode=updinfo&song=x", true, "[TITLEUPDATE] DJ password has bad format"},
        {"pass=day:day-pw&mode=updinfo&song=x", true, "[TITLEUPDATE] Invalid DJ login or password"},
        {"pass=night:night-p&mode=updinfo&song=x", true, "[TITLEUPDATE] Invalid DJ login or password"},
        {"pass=night:night-pw&song=x", true, "[TITLEUPDATE] Invalid metadata command"},
        {"pass=night:night-pw&mode=updinfox&song=x", true, "[TITLEUPDATE] Invalid metadata command"},
    };
    for (const refusal& c : cases)
    {
        if (c.onAir != manager.isDJActive())
        {
            if (c.onAir)
            {
                goOnAir();
            }
            else
            {
                manager.djDone("night");
            }
        }
        EXPECT_EQ(ask(c.query).first, 0) << (c.query ? c.query : "(null)");
        EXPECT_TRUE(log.waitFor(std::string("W ") + c.warning)) << c.warning;
    }
    EXPECT_TRUE(sources.records.empty());
}

TEST_F(TitleUpdate, TheSongValueIsDecodedCutAndCleaned)
{
    goOnAir();
    struct songCase
    {
        std::string song;
        std::string title;
    };
    const songCase cases[] = {
        {"Rock%26Roll", "Rock&Roll"},
        {"Caf%C3%A9", "Caf\xC3\xA9"},
        {"Caf%E9", "Caf\xC3\xA9"},
        {"bell%07here%09tab", "bellhere\ttab"},
        {"100%", "100%"},
        {std::string(300, 's'), std::string(256, 's')},
        {"first&song=second", "second"},
    };
    for (const songCase& c : cases)
    {
        sources.records.clear();
        const std::string query = "pass=night%3Anight-pw&mode=updinfo&song=" + c.song;
        ASSERT_EQ(ask(query.c_str()).first, 1) << c.song;
        ASSERT_EQ(sources.records.size(), 1u);
        EXPECT_EQ(sources.records[0].text.toStdString(), c.title) << c.song;
    }
}

} // namespace

namespace
{

// What a client on the given loopback address gets from the title page:
// the status code and the body.
std::pair<int, std::string> fetch(int port, const std::string& from, const std::string& query)
{
    const std::string command = "curl -s --max-time 30 --interface " + from +
                                " -w '\\n%{http_code}' 'http://127.0.0.1:" + std::to_string(port) +
                                "/admin.cgi?" + query + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    std::size_t n = 0;
    while (pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
    {
        out.append(buffer, n);
    }
    const auto newline = out.rfind('\n');
    if (newline == std::string::npos)
    {
        return {0, out};
    }
    return {std::atoi(out.c_str() + newline + 1), out.substr(0, newline)};
}

// Through the real title page: guesses from one address are answered at
// once only a few times; after that even the right password is refused
// unread, while the DJ from its own address still updates the title.
TEST_F(TitleUpdate, GuessesOnTheTitlePageAreThrottledPerAddress)
{
    goOnAir();
    const int port = testSupport::freePortPair();
    pageloServer* page = pageloCreate(static_cast<std::uint16_t>(port), 16, "", "", 128000);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(pageloAddHandler4(page, "/admin.cgi", nullptr, titleUpdatePage), 1);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(fetch(port, "127.0.0.5", "pass=night:guess" + std::to_string(i) + "&mode=updinfo&song=x").first,
                  404)
            << i;
    }
    EXPECT_EQ(fetch(port, "127.0.0.5", "pass=night:night-pw&mode=updinfo&song=Guessed").first, 404);
    EXPECT_TRUE(log.waitFor("W [DJMGR] Too many failed logins from 127.0.0.5; login refused for another"));
    const auto [status, body] = fetch(port, "127.0.0.1", "pass=night:night-pw&mode=updinfo&song=Own");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, "<html><body>Title Updated</body></html>");
    pageloDestroy(page);
    ASSERT_EQ(sources.records.size(), 1u);
    EXPECT_EQ(sources.records[0].text, utf8("Own"));
}

} // namespace
