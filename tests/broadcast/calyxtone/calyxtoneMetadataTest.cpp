/*
 * Tests how calyxtoneMetadata turns records into titles and when it sends them. The first tests
 * call the title and request builders directly; the others run the sender as a thread against
 * titlePage, a small HTTP server that answers from a script of statuses and records the requests.
 * Due times follow a clock in seconds that the tests step forward by hand, while polling, retries
 * and spacing between sends run in real time. A test therefore queues titles, moves the clock,
 * waits for requests and then looks at their order.
 */
#include "broadcast/calyxtone/calyxtoneMetadata.h"

#include "broadcast/calyxtone/titleUpdateRequest.h"
#include "metadata/model/frameFactory.h"
#include "runtime/threads/Tthread.h"
#include "runtime/sync/quitFlag.h"
#include "tests/support/fakeServer.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;

metadata tagsOf(std::initializer_list<std::pair<const char*, const char*>> values)
{
    metadata tags;
    for (const auto& [id, text] : values)
    {
        tags.set(id, createMetaValue(frameFactoryMap, id, {text}));
    }
    return tags;
}

// The due time is in seconds, on the same scale as the fixture's clock. The flag makes the text
// itself the title; without it the text is treated as a file name.
metadataRecord plainTitle(const char* text, int due)
{
    metadataRecord r(text, metadata(), due);
    r.plainTitle = true;
    return r;
}

struct titleCase
{
    const char* name;
    metadataRecord record;
    const char* title;
};

// The flags on a record decide where its title comes from: the XML flags point to rawMetadata,
// plainTitle to the text, and with none set the tags are tried before the file name.
std::vector<titleCase> titleCases()
{
    std::vector<titleCase> cases;
    metadataRecord xml3901;
    xml3901.metadataXml = true;
    xml3901.rawMetadata =
        "<metadata><song><name>Song</name><artist>Artist</artist><album>LP</album></song></metadata>";
    cases.push_back({"older XML", xml3901, "Artist - Song"});
    metadataRecord xml3902;
    xml3902.newMetadataXml = true;
    // Without an artist the title stands alone, with no " - " in front.
    xml3902.rawMetadata = "<metadata><TIT2>Song</TIT2><TALB>LP</TALB></metadata>";
    cases.push_back({"newer XML without artist", xml3902, "Song"});
    metadataRecord broken;
    broken.metadataXml = true;
    // The elements are never closed, so parsing fails: the title is empty and one error is logged.
    broken.rawMetadata = "<metadata><song>";
    cases.push_back({"broken XML", broken, ""});
    cases.push_back({"plain title", plainTitle("Live from the studio", 0), "Live from the studio"});
    // The spaces around the title tag are trimmed before artist and title are joined.
    cases.push_back({"file tags",
                     metadataRecord("/music/x.mp3", tagsOf({{"TIT2", " Song "}, {"TPE1", "Artist"}}), 0),
                     "Artist - Song"});
    cases.push_back(
        {"file name by pattern", metadataRecord("/music/Artist - Song.mp3", metadata(), 0), "Artist - Song"});
    // An artist tag alone does not make a title. The file name is used instead, and the artist is
    // not put in front of it.
    cases.push_back({"tags without a title",
                     metadataRecord("/music/Only Name.ogg", tagsOf({{"TPE1", "Artist"}}), 0), "Only Name"});
    // There is no folder or extension to match, yet the part after the colon still serves as the
    // title.
    cases.push_back(
        {"name the pattern cannot match", metadataRecord("C:no-extension", metadata(), 0), "no-extension"});
    return cases;
}

TEST(calyxtoneMetadataTitleTest, displayTitleComesFromTheRecordsKind)
{
    testSupport::logCapture log;
    calyxtoneMetadata sender("127.0.0.1", 1, "pw");
    for (const auto& c : titleCases())
    {
        EXPECT_EQ(sender.displayTitle(c.record).toStdString(), c.title) << c.name;
    }
    // A marker logged after all the cases: once it shows up, the lines before it are taken to have
    // arrived and can be counted.
    processLogger->log(makeInfoMessage("end"));
    ASSERT_TRUE(log.waitFor('I', "end", 30s));
    EXPECT_EQ(log.count('E', "buildTitleUrlCould not parse 3901 metadata XML parser error"), 1) << log.text();
    EXPECT_EQ(log.count('E', "Failure converting filename to metadata "), 1) << log.text();
}

TEST(calyxtoneMetadataTitleTest, requestCarriesTheEscapedTitleAndPassword)
{
    calyxtoneMetadata sender("127.0.0.1", 1, "pass word");
    EXPECT_EQ(sender.buildTitleUrl(plainTitle("DJ Set & More", 0)),
              titleUpdateRequest("pass word", "DJ Set & More"));
    // The ampersand must be escaped, or it would end the song parameter after "DJ Set ".
    EXPECT_NE(sender.buildTitleUrl(plainTitle("DJ Set & More", 0)).find("song=DJ%20Set%20%26%20More"),
              std::string::npos);
    EXPECT_EQ(sender.metadataDelay().first, 0) << "nothing waits outside the ring";
    EXPECT_EQ(sender.bytesQueued(), (std::pair<int, double>{0, 0.0}));
}

// A title-update page: answers each request with the next status (200 when
// the script has run out) and keeps what it received.
class titlePage
{
public:
    explicit titlePage(std::vector<int> statuses = {}) : m_statuses(std::move(statuses))
    {
        // Started in the constructor body, when the lock, the request list and the server already
        // exist, because serve uses them at once.
        m_thread = std::thread([this] { serve(); });
    }
    ~titlePage()
    {
        // The thread must be joined before the members it uses are destroyed. An idle serve loop
        // notices the flag within one 20 ms accept.
        m_stop = true;
        m_thread.join();
    }
    int port() const { return m_server.port(); }
    std::vector<std::string> requests()
    {
        // Hands out a copy made under the lock, so a test can inspect it while the serving thread
        // goes on appending.
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }
    // Returns as soon as at least n requests are in. A test that needs an exact count has to wait
    // a little longer and check the size itself.
    bool waitForRequests(std::size_t n, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (requests().size() < n)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

private:
    void serve()
    {
        while (!m_stop)
        {
            auto c = m_server.accept(20ms);
            if (!c.valid())
            {
                continue;
            }
            const std::string request = c.readUntil("\r\n\r\n", 30s);
            int status = 200;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                // The request is recorded before the reply goes out, so a test may see it while
                // the sender is still waiting for its answer.
                m_requests.push_back(request);
                // With the script {403, 500} the first two requests get those statuses and the
                // third gets 200.
                if (m_next < m_statuses.size())
                {
                    status = m_statuses[m_next++];
                }
            }
            c.send("HTTP/1.0 " + std::to_string(status) + " Whatever\r\n\r\n");
        }
    }

    testSupport::fakeServer m_server;
    std::vector<int> m_statuses;
    std::size_t m_next = 0;
    std::mutex m_lock;
    std::vector<std::string> m_requests;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class titleSenderTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The flag goes up first because it is what ends the sender's loop; joining without it
        // would hang. It comes down last so that the next test's sender does not quit at once.
        setQuitRequested(true);
        if (m_sender)
        {
            m_sender->join();
        }
        m_sender.reset();
        setQuitRequested(false);
    }

    Tthread<calyxtoneMetadata>& start(titlePage& page)
    {
        calyxtoneMetadata::timing t;
        t.step = 10ms;
        t.retry = 50ms;
        t.replyTimeout = 2s;
        t.spacing = spacing;
        // Called from the sender's thread, which is why the clock is atomic. The lambda refers to
        // the fixture, so the sender has to end before the fixture does.
        t.now = [this] { return clock.load(); };
        m_sender = std::make_unique<Tthread<calyxtoneMetadata>>("127.0.0.1", page.port(), "pw", t);
        m_sender->start();
        return *m_sender;
    }

    // Returns the title still escaped, up to the space that ends the request target. For
    // "song=Next " with "song=" at 20, the space is at 29 and 29 - 20 - 5 gives 4 characters. The
    // request must contain "song=".
    static std::string song(const std::string& request)
    {
        const auto at = request.find("song=");
        return request.substr(at + 5, request.find(' ', at) - at - 5);
    }

    testSupport::logCapture log;
    // Seconds, moved by the tests alone. The value and the offsets added to it fit in an int, as
    // the casts for plainTitle need.
    std::atomic<std::int64_t> clock{1'700'000'000};
    std::chrono::milliseconds spacing{10};
    std::unique_ptr<Tthread<calyxtoneMetadata>> m_sender;
};

TEST_F(titleSenderTest, sendsEachTitleOnceItIsDue)
{
    titlePage page;
    auto& sender = start(page);
    sender.queueMetadataRecord(plainTitle("First", static_cast<int>(clock.load())));
    ASSERT_TRUE(page.waitForRequests(1, 30s));
    EXPECT_EQ(page.requests()[0], titleUpdateRequest("pw", "First"));

    sender.queueMetadataRecord(plainTitle("Later", static_cast<int>(clock.load() + 20)));
    // Ten polling steps of real time, enough for a title sent too early to show up.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(page.requests().size(), 1u) << "not before its due second";
    // currentMetadata gives the title still waiting, not the one already delivered.
    EXPECT_EQ(sender.currentMetadata().text.toStdString(), "Later");
    clock += 20;
    ASSERT_TRUE(page.waitForRequests(2, 30s));
    EXPECT_EQ(song(page.requests()[1]), "Later");
}

TEST_F(titleSenderTest, staleTitlesAreDroppedAfterFiveMinutes)
{
    titlePage page;
    auto& sender = start(page);
    // 301 seconds late is dropped, while the 300 seconds of the next title are still accepted: the
    // limit itself counts as in time.
    sender.queueMetadataRecord(plainTitle("Too late", static_cast<int>(clock.load() - 301)));
    ASSERT_TRUE(log.waitFor('W', "[CALYXTONEMETADATA] Dropped stale metadata", 30s));
    sender.queueMetadataRecord(plainTitle("Just in time", static_cast<int>(clock.load() - 300)));
    ASSERT_TRUE(page.waitForRequests(1, 30s));
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(page.requests().size(), 1u);
    EXPECT_EQ(song(page.requests()[0]), "Just%20in%20time");
    EXPECT_EQ(log.count('W', "[CALYXTONEMETADATA] Dropped stale metadata"), 1);
}

TEST_F(titleSenderTest, aRefusedTitleIsTriedAgainUntilTheServerTakesIt)
{
    titlePage page({403, 500});
    auto& sender = start(page);
    sender.queueMetadataRecord(plainTitle("Retry me", static_cast<int>(clock.load())));
    // Due one second later, so it cannot replace the refused title while the clock stands still.
    sender.queueMetadataRecord(plainTitle("Next", static_cast<int>(clock.load() + 1)));
    // Two refusals and the try that succeeds.
    ASSERT_TRUE(page.waitForRequests(3, 30s));
    clock += 1;
    ASSERT_TRUE(page.waitForRequests(4, 30s));
    const auto requests = page.requests();
    EXPECT_EQ(song(requests[0]), "Retry%20me");
    EXPECT_EQ(song(requests[1]), "Retry%20me");
    EXPECT_EQ(song(requests[2]), "Retry%20me");
    EXPECT_EQ(song(requests[3]), "Next") << "queue order is kept";
    const std::string refused = "[CALYXTONEMETADATA] waitToSend - sendTitle title response returned error. HTTP/1.0 403";
    ASSERT_TRUE(log.waitFor('E', refused, 30s));
    EXPECT_EQ(log.count('E', refused), 1);
    const std::string titlePage = "(127.0.0.1:" + std::to_string(page.port()) + "/admin.cgi)";
    EXPECT_TRUE(log.waitFor('E', titlePage, 30s, 2)) << "each refusal names the title page";
    EXPECT_EQ(log.count('E', titlePage), 2);
}

// A title the server keeps refusing is given up after a few tries; the ones
// queued after it still reach the server.
TEST_F(titleSenderTest, aTitleRefusedAgainAndAgainIsDroppedAndTheNextOneSent)
{
    // Three refusals use up the tries for the first title; the fourth request finds the script
    // empty and gets 200.
    titlePage page({403, 500, 403});
    auto& sender = start(page);
    sender.queueMetadataRecord(plainTitle("Refused", static_cast<int>(clock.load())));
    sender.queueMetadataRecord(plainTitle("Next", static_cast<int>(clock.load() + 1)));
    // The clock may move only after the drop. If "Next" fell due earlier, it would replace the
    // refused title before its third try.
    ASSERT_TRUE(log.waitFor('E', "[CALYXTONEMETADATA] Dropped the title after 3 refused tries", 30s));
    clock += 1;
    ASSERT_TRUE(page.waitForRequests(4, 30s));
    const auto requests = page.requests();
    // The script above and the log text both assume three tries, so a change to this constant
    // means changing them too.
    for (int i = 0; i < calyxtoneMetadata::refusedTriesBeforeDrop; ++i)
    {
        EXPECT_EQ(song(requests[static_cast<std::size_t>(i)]), "Refused") << i;
    }
    EXPECT_EQ(song(requests[3]), "Next");
    EXPECT_EQ(log.count('E', "[CALYXTONEMETADATA] Dropped the title after 3 refused tries"), 1);
}

// A DJ or an upstream giving hundreds of titles a second used to have every
// one of them sent, repeats included, long after their audio.
TEST_F(titleSenderTest, OfAFloodOnlyTheChangesGoOutAndTheLastTitleGivenIsTheLastSent)
{
    titlePage page;
    auto& sender = start(page);
    const int now = static_cast<int>(clock.load());
    // The clock stands still while the titles are queued, so none falls due halfway through and
    // the last one of the second is what remains.
    for (int i = 0; i < 600; ++i)
    {
        sender.queueMetadataRecord(plainTitle(("Flood " + std::to_string(i)).c_str(), now + 1));
    }
    for (int i = 0; i < 600; ++i)
    {
        // The same title again, due a second later: it has nothing new to tell the server.
        sender.queueMetadataRecord(plainTitle("Flood 599", now + 2));
    }
    // Three seconds more, each with titles of its own, each due a few
    // milliseconds after the one before (as the fan-out gives them).
    const std::int64_t ahead = (static_cast<std::int64_t>(now) + 3) * 1000 - 500;
    for (int i = 0; i < 600; ++i)
    {
        // 200 titles fall in each second: i = 199 still gives now + 3, i = 200 gives now + 4, and
        // i = 599 gives now + 5.
        metadataRecord r = plainTitle(("Ahead " + std::to_string(i)).c_str(), now + 3 + i / 200);
        r.dueMilliseconds = ahead + i * 5;
        sender.queueMetadataRecord(r);
    }
    clock += 1;
    ASSERT_TRUE(page.waitForRequests(1, 30s));
    clock += 1;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(page.requests().size(), 1u) << "the title the server has is not sent again";
    // The latest title of each second goes once the clock is past it.
    clock += 1;
    std::this_thread::sleep_for(100ms);
    for (std::size_t sent = 2; sent <= 4; ++sent)
    {
        // "Ahead 199" is due 495 ms after second now + 3, so a clock of whole seconds passes it at
        // now + 4. The other two follow at now + 5 and now + 6.
        clock += 1;
        ASSERT_TRUE(page.waitForRequests(sent, 30s)) << sent;
    }
    std::this_thread::sleep_for(100ms);
    const std::vector<std::string> requests = page.requests();
    ASSERT_EQ(requests.size(), 4u) << "one a second of audio, the latest of each";
    EXPECT_EQ(song(requests[0]), "Flood%20599");
    EXPECT_EQ(song(requests[1]), "Ahead%20199");
    EXPECT_EQ(song(requests[2]), "Ahead%20399");
    EXPECT_EQ(song(requests[3]), "Ahead%20599") << "the last title given is the one the server ends with";
}

// A local server takes a thousand requests a second: a DJ changing the
// title hundreds of times a second had every change sent.
TEST_F(titleSenderTest, TitlesThatChangeFasterGoOutOnceASecondAsTheLatest)
{
    // Has to be set before start, which copies it into the sender's timing.
    spacing = 1s;
    titlePage page;
    auto& sender = start(page);
    const int now = static_cast<int>(clock.load());
    sender.queueMetadataRecord(plainTitle("First", now));
    ASSERT_TRUE(page.waitForRequests(1, 30s));
    // Taken after the request was seen, so slightly after the send itself. That is why the check
    // below allows 900 ms rather than a full second.
    const auto sent = std::chrono::steady_clock::now();
    for (const char* title : {"B", "C", "Latest"})
    {
        // All of them due already, as a title is whose audio is on air.
        sender.queueMetadataRecord(plainTitle(title, now));
    }
    ASSERT_TRUE(page.waitForRequests(2, 30s));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 900ms) << "not before a second has passed";
    std::this_thread::sleep_for(100ms);
    const std::vector<std::string> requests = page.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(song(requests[1]), "Latest");
}

// While the server refuses a title, a newer one that falls due takes its
// place: the server never ends up with an old title.
TEST_F(titleSenderTest, ANewerTitleTakesThePlaceOfOneTheServerRefused)
{
    // Which title meets the second 403 depends on timing: "Old" may be retried before the clock
    // moves, or "New" may be refused once. Either way a third request follows, and the check looks
    // for the first "New" instead of a fixed position.
    titlePage page({403, 403});
    auto& sender = start(page);
    sender.queueMetadataRecord(plainTitle("Old", static_cast<int>(clock.load())));
    sender.queueMetadataRecord(plainTitle("New", static_cast<int>(clock.load() + 1)));
    ASSERT_TRUE(page.waitForRequests(1, 30s));
    clock += 1;
    // Shows that the sender has picked up the newer title before the requests are judged.
    ASSERT_TRUE(log.waitFor('I', "[CALYXTONEMETADATA] Metadata string [New]", 30s));
    ASSERT_TRUE(page.waitForRequests(3, 30s));
    std::this_thread::sleep_for(100ms);
    const std::vector<std::string> requests = page.requests();
    const auto firstNew =
        std::find_if(requests.begin(), requests.end(), [](const std::string& r) { return song(r) == "New"; });
    ASSERT_NE(firstNew, requests.end());
    EXPECT_TRUE(std::all_of(firstNew, requests.end(), [](const std::string& r) { return song(r) == "New"; }))
        << "once a newer title is due, the refused one is not tried again";
    EXPECT_EQ(song(requests.back()), "New");
}

TEST_F(titleSenderTest, aResendPresentsTheLastTitleBeforeANewerOne)
{
    titlePage page;
    auto& sender = start(page);
    sender.resendLastTitle(); // nothing delivered yet: nothing to send
    sender.queueMetadataRecord(plainTitle("Playing", static_cast<int>(clock.load())));
    ASSERT_TRUE(page.waitForRequests(1, 30s));
    sender.queueMetadataRecord(plainTitle("Coming", static_cast<int>(clock.load() + 30)));
    // Time for the sender to read the reply to "Playing", so that a delivered title exists when
    // the resend is asked for.
    std::this_thread::sleep_for(50ms);
    // "Coming" is already queued but not yet due, so the resend must go ahead of it without
    // disturbing it.
    sender.resendLastTitle();
    ASSERT_TRUE(page.waitForRequests(2, 30s));
    EXPECT_EQ(song(page.requests()[1]), "Playing");
    clock += 30;
    ASSERT_TRUE(page.waitForRequests(3, 30s));
    EXPECT_EQ(song(page.requests()[2]), "Coming");
    std::this_thread::sleep_for(50ms);
    sender.resendLastTitle();
    ASSERT_TRUE(page.waitForRequests(4, 30s));
    EXPECT_EQ(song(page.requests()[3]), "Coming") << "the newest delivered title, never an older one";
    // Leaves room for a stray fifth request, as one resend must produce exactly one.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(page.requests().size(), 4u);
}

TEST_F(titleSenderTest, quitEndsTheThreadWhileATitleWaits)
{
    titlePage page;
    auto& sender = start(page);
    sender.queueMetadataRecord(plainTitle("Far ahead", static_cast<int>(clock.load() + 3600)));
    // Lets the thread reach its wait, so that quit is tested against a sender that already holds a
    // title.
    std::this_thread::sleep_for(30ms);
    setQuitRequested(true);
    const auto start = std::chrono::steady_clock::now();
    sender.join();
    // Far below the hour the title would wait for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    // Quitting must not flush the waiting title to the server.
    EXPECT_TRUE(page.requests().empty());
}

} // namespace
