// The status, log, option and endpoint operations of the real daemon's XML
// API, with curl as the client.
#include "tests/admin/adminTestSupport.h"
#include "tests/support/pcmSignal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace
{

using adminTest::adminDaemon;
using adminTest::contains;
using adminTest::opening;
using adminTest::withLines;
using adminTest::writeSineWav;

// A daemon with endpoints in its config file would start streaming to them,
// so the tests add theirs through the API, where they wait for a restart.
const std::string mainForm = "op=setendpoint&seq=0&name=main&encoder=mp3&bitrate=128000&quality=2&mode=1&"
                             "ip=127.0.0.1&port=8000&password=sekrit1";
// Leaves out the bitrate, address and port, so the reply shows what is filled in for them. The
// user id arrives encoded as "u%26id" and stands for "u&id".
const std::string kbForm = "op=setendpoint&seq=0&name=kb&encoder=aac&protocol=3&streamid=4&userid=u%26id&"
                           "auth=sekrit2&newmetadata=0";

// What the daemon must answer for the form of "main". The sample rate 44100 and the 2 channels
// were not sent and come from defaults; the password was sent and must not appear.
const std::string mainElement =
    "<endpoint>\n<name>main</name>\n<encoder type=\"mp3\">\n"
    "<bitrate>128000</bitrate><samplerate>44100</samplerate><channels>2</channels>"
    "<mp3>\n<quality>2</quality><mode>1</mode></mp3>\n</encoder>\n"
    "<network protocol=\"1\">\n<ip>127.0.0.1</ip><port>8000</port>"
    "<calyxtone>\n</calyxtone>\n</network>\n</endpoint>\n";

// Here the bitrate 96000, the port 8000, the empty address and the radiometadata value 0 are
// defaults. The user id is escaped again for XML, and the auth value is missing on purpose.
const std::string kbElement = "<endpoint>\n<name>kb</name>\n<encoder type=\"aac\">\n"
                              "<bitrate>96000</bitrate><samplerate>44100</samplerate><channels>2</channels>"
                              "<aac>\n</aac>\n</encoder>\n"
                              "<network protocol=\"3\">\n<ip></ip><port>8000</port>"
                              "<kbar>\n<streamid>4</streamid><userid>u&amp;id</userid>"
                              "<radiometadata>0</radiometadata><newmetadata>0</newmetadata></kbar>\n"
                              "</network>\n</endpoint>\n";

// The restart element stands before the data in this reply and appears only while a change waits
// for a restart.
std::string endpointList(const std::string& seq, const std::string& elements, bool restart = false)
{
    return opening(seq) + (restart ? "<restart>1</restart>\n" : "") + "<data>\n<endpointlist>\n" + elements +
           "</endpointlist>\n</data>\n</response>\n";
}

// Each test gets a daemon of its own, so options and endpoints set by one test cannot reach
// another. Derived fixtures can pass extra lines for its configuration file.
class ApiOperations : public ::testing::Test
{
protected:
    explicit ApiOperations(const std::string& lines = "") : daemon(withLines(lines)) {}
    // Requests sent before the daemon serves would fail for the wrong reason; a fatal failure here
    // keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(daemon.waitUntilServing()); }

    // Returns the body alone, so a test that cares about the HTTP status has to call the daemon
    // directly.
    std::string ask(const std::string& form) { return daemon.api(form).body; }

    adminDaemon daemon;
};

TEST_F(ApiOperations, GetStatusReportsThePlaylistAsTheSourceAndNoRunningEndpoint)
{
    // No playlist is configured here, yet the source is still named "playlist", with its fields
    // empty instead of left out.
    EXPECT_EQ(ask("op=getstatus&seq=3"),
              opening("3") + "<data>\n<status>\n<activesource source=\"playlist\">\n<nexttrack></nexttrack>\n"
                             "<currenttrack></currenttrack>\n<name></name>\n<file></file>\n</activesource>\n"
                             "<endpointlist>\n</endpointlist>\n</status>\n</data>\n</response>\n");
}

TEST_F(ApiOperations, LogDataHandsEachMessageOutOnce)
{
    const std::string first = ask("op=logdata&seq=1");
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix. The rest of the entry begins with a date that cannot be known in advance.
    ASSERT_EQ(first.rfind(opening("1") + "<data>\n<logdata>\n<entry date=\"", 0), 0u) << first;
    EXPECT_TRUE(contains(first, "\" type=\"I\">\nmsg:&lt;***&gt;\tLogger startup\n</entry><entry date=\""));
    EXPECT_TRUE(contains(first, "msg:[MAIN] PID: " + std::to_string(daemon.pid()) + "\n</entry>"));
    EXPECT_TRUE(contains(first, "</entry></logdata>\n</data>\n</response>\n"));
    // With nothing new to hand out, the reply has no data element at all. The first request must
    // not have added a log line of its own either.
    EXPECT_EQ(ask("op=logdata&seq=2"), opening("2") + "</response>\n");
}

TEST_F(ApiOperations, GetOptionsListsTheOptionsInOrderAndEscaped)
{
    // The value decodes to "R&B <new>", which holds three characters that need escaping in the XML
    // reply.
    ASSERT_EQ(ask("op=setoptions&seq=1&genre=R%26B+%3Cnew%3E").find("<error>"), std::string::npos);
    const std::string body = ask("op=getoptions&seq=2");
    // The full list is long, so only its beginning, some pieces from the middle and its end are
    // fixed. That is enough to notice a changed order at these places.
    const std::string start = opening("2") +
                              "<restart>1</restart>\n<data>\n<options>\n"
                              "<serverintrofile></serverintrofile><serverbackupfile></serverbackupfile>"
                              "<log>1</log><screenlog>0</screenlog>";
    EXPECT_EQ(body.substr(0, start.size()), start);
    EXPECT_TRUE(contains(body, "<genre>R&amp;B &lt;new&gt;</genre>")) << "the pending value, escaped";
    EXPECT_TRUE(contains(body, "<djport2>0</djport2><djbroadcasts>recorded/</djbroadcasts>"));
    // The user element is left open after "admin", so this check fixes only how the name begins.
    EXPECT_TRUE(
        contains(body, "<adminport>" + std::to_string(daemon.port()) + "</adminport><adminuser>admin"));
    EXPECT_TRUE(contains(body, "<calendarrewrite>1</calendarrewrite><nextlookahead>3</nextlookahead>"
                               "</options>\n</data>\n</response>\n"));
}

TEST_F(ApiOperations, SetOptionsRoundTripsThroughTheConfigWriter)
{
    // streamtitle waits for a restart; xfadethreshold takes effect at once.
    EXPECT_EQ(ask("op=setoptions&seq=1&streamtitle=Night+%26+Day&xfadethreshold=5"),
              opening("1") + "<restart>1</restart>\n</response>\n");
    // The title can be read back although it still waits for the restart: the listing shows the
    // stored value, not the one in use.
    const std::string options = ask("op=getoptions&seq=2");
    EXPECT_TRUE(contains(options, "<streamtitle>Night &amp; Day</streamtitle>"));
    EXPECT_TRUE(contains(options, "<xfadethreshold>5</xfadethreshold>"));

    ASSERT_EQ(daemon.command("/writeconfig").status, 200);
    // The file must hold the bare "&", not the escaped form used in XML. The last check below
    // makes sure that an option nobody touched is written as well.
    const std::string written = testSupport::readFile(daemon.configFile());
    EXPECT_TRUE(contains(written, "streamtitle=Night & Day\n")) << written;
    EXPECT_TRUE(contains(written, "xfadethreshold=5\n")) << written;
    EXPECT_TRUE(contains(written, "adminport=" + std::to_string(daemon.port()) + "\n")) << written;
}

TEST_F(ApiOperations, SetOptionsChecksEveryNameBeforeChangingAny)
{
    struct row
    {
        std::string form;
        std::string reply;
    };
    // The first two rows pair a good xfadethreshold with a bad option, once before it and once
    // after it, so a handler that changed values while still checking would leave 7 behind. A
    // request without options succeeds. The last row gives adminport the value it already has,
    // which must not ask for a restart.
    const std::vector<row> rows = {
        {"op=setoptions&seq=1&xfadethreshold=7&zzz=1",
         opening("1") + "<error>Unknown option zzz</error></response>\n"},
        {"op=setoptions&seq=2&bitrate=5&xfadethreshold=7",
         opening("2") + "<error>The option bitrate is not a standard option</error></response>\n"},
        {"op=setoptions&seq=3&streamtitle=a%0Ab",
         opening("3") +
             "<error>The value for option streamtitle is refused: it holds a line break or NUL byte, "
             "or is longer than a config line</error></response>\n"},
        {"op=setoptions&seq=4", opening("4") + "</response>\n"},
        {"op=setoptions&seq=5&adminport=" + std::to_string(daemon.port()) + "&xfadethreshold=10",
         opening("5") + "</response>\n"},
    };
    for (const row& r : rows)
    {
        EXPECT_EQ(ask(r.form), r.reply) << r.form;
    }
    const std::string options = ask("op=getoptions&seq=6");
    EXPECT_TRUE(contains(options, "<xfadethreshold>10</xfadethreshold>")) << "nothing was changed";
    EXPECT_TRUE(contains(options, "<streamtitle>N/A</streamtitle>"));
    // None of the rows may leave a restart pending, neither the refused ones nor the one that
    // repeats the current port.
    EXPECT_FALSE(contains(options, "<restart>"));
}

TEST_F(ApiOperations, TheAdminPasswordChangesAtOnceAndIsNeverShownOrLogged)
{
    // Debug copies of calls and replies now go to the log. Without them the search for the
    // password at the end would have little to look through.
    ASSERT_EQ(ask("op=setoptions&seq=1&apidebug=1"), opening("1") + "</response>\n");
    ASSERT_EQ(ask("op=setoptions&seq=2&adminpassword=n3wSecret"), opening("2") + "</response>\n");
    // The helper still logs in with the old password, so a 401 shows that the new one counts from
    // the very next request.
    EXPECT_EQ(daemon.api("op=getstatus&seq=3").status, 401);
    // Calls curl directly because the new password has to be given by hand.
    const adminTest::httpReply options =
        adminTest::curl({"-u", "admin:n3wSecret", "-d", "op=getoptions&seq=4", daemon.url("/api")});
    EXPECT_EQ(options.status, 200);
    EXPECT_FALSE(contains(options.body, "n3wSecret"));
    EXPECT_FALSE(contains(options.body, "adminpassword"));
    const adminTest::httpReply logs =
        adminTest::curl({"-u", "admin:n3wSecret", "-d", "op=logdata&seq=5", daemon.url("/api")});
    EXPECT_TRUE(contains(logs.body, "[API] API_setoptions called"));
    EXPECT_TRUE(contains(logs.body, "[API] &lt;?xml")) << "the debug copies are there";
    EXPECT_FALSE(contains(logs.body, "n3wSecret"));
    // The log is searched once more after the daemon has ended, so lines written while it stops
    // are covered too.
    daemon.stop();
    EXPECT_FALSE(contains(daemon.log(), "n3wSecret"));
}

TEST(ApiPlaylistStatus, GetStatusNamesThePlaylistOnAirAndItsTrack)
{
    // Declared before the daemon and therefore destroyed after it, so the track and the playlist
    // exist for as long as the daemon may read them.
    testSupport::tempDir audio;
    const std::string track = audio.file("tone.wav");
    writeSineWav(track);
    const std::string list = audio.file("morning.lst");
    testSupport::writeFile(list, track + "\n");
    adminDaemon daemon(withLines("playlistfile=" + list + "\n"));
    ASSERT_TRUE(daemon.waitUntilServing());

    std::string body;
    // The track may go on air some time after the daemon begins to serve, so the status is asked
    // for repeatedly. The body keeps the last reply for the checks that follow.
    EXPECT_TRUE(adminTest::eventually(
        [&]
        {
            body = daemon.api("op=getstatus&seq=1").body;
            return contains(body, "<currenttrack>" + track);
        }));
    EXPECT_TRUE(contains(body, "<activesource source=\"playlist\">\n<nexttrack>")) << body;
    // The name is the playlist's file name without directory and extension, "morning" for
    // morning.lst, while the track and the file are given with their full paths.
    EXPECT_TRUE(contains(body, "<currenttrack>" + track + "</currenttrack>\n<name>morning</name>\n<file>" +
                                   list + "</file>\n</activesource>\n"))
        << body;
}

// Starts each test with the endpoints "main" and "kb" already stored, in this order. Both wait for
// a restart, so the replies in these tests carry the restart element throughout.
class ApiEndpoints : public ApiOperations
{
protected:
    // This value is one of the secrets that the last test looks for in replies and in the log.
    ApiEndpoints() : ApiOperations("djcipher=sekrit3\n") {}
    void SetUp() override
    {
        // The daemon has to be serving first, because the two endpoints are added by requests to
        // it.
        ApiOperations::SetUp();
        ASSERT_EQ(ask(mainForm), opening("0") + "<restart>1</restart>\n" + mainElement + "</response>\n");
        ASSERT_EQ(ask(kbForm), opening("0") + "<restart>1</restart>\n" + kbElement + "</response>\n");
    }
};

TEST_F(ApiEndpoints, GetEndpointsListsAllOrTheNamedOne)
{
    // The endpoints come in the order they were added. An unknown name gives an empty list without
    // an error, and an empty name counts as no name at all.
    EXPECT_EQ(ask("op=getendpoints&seq=1"), endpointList("1", mainElement + kbElement, true));
    EXPECT_EQ(ask("op=getendpoints&seq=2&name=kb"), endpointList("2", kbElement, true));
    EXPECT_EQ(ask("op=getendpoints&seq=3&name=x"), endpointList("3", "", true));
    EXPECT_EQ(ask("op=getendpoints&seq=4&name="), endpointList("4", mainElement + kbElement, true));
}

TEST_F(ApiEndpoints, SetEndpointAddsOrMergesAndDeleteEndpointRemoves)
{
    // Only the name, bitrate, channels and address are sent. The encoder "aacp", the sample rate,
    // the protocol and the port are defaults, and the bitrate 64 is stored just as given.
    const std::string added = "<endpoint>\n<name>new &lt;one&gt;</name>\n<encoder type=\"aacp\">\n"
                              "<bitrate>64</bitrate><samplerate>44100</samplerate><channels>1</channels>"
                              "<aacp>\n</aacp>\n</encoder>\n"
                              "<network protocol=\"1\">\n<ip>host</ip><port>8000</port>"
                              "<calyxtone>\n</calyxtone>\n</network>\n</endpoint>\n";
    EXPECT_EQ(ask("op=setendpoint&seq=1&name=new+%3Cone%3E&bitrate=64&channels=1&ip=host"),
              opening("1") + "<restart>1</restart>\n" + added + "</response>\n");

    // Only the bitrate is given: everything else of "main" stays.
    std::string merged = mainElement;
    // The 6 is the length of "128000". The expected text is derived from the original element, so
    // a field that the merge should have kept but lost shows up as a difference.
    merged.replace(merged.find("128000"), 6, "32000");
    EXPECT_EQ(ask("op=setendpoint&seq=2&name=main&bitrate=32000"),
              opening("2") + "<restart>1</restart>\n" + merged + "</response>\n");
    // The merged endpoint keeps its place at the front and the new one goes to the end.
    EXPECT_EQ(ask("op=getendpoints&seq=3"), endpointList("3", merged + kbElement + added, true));

    // Deleting answers with the removed endpoint. Here the restart element follows the content,
    // while after setting an endpoint it comes before it.
    EXPECT_EQ(ask("op=deleteendpoint&seq=4&name=kb"),
              opening("4") + kbElement + "<restart>1</restart>\n</response>\n");
    // The restart is still announced with the error because the earlier changes are pending.
    EXPECT_EQ(ask("op=deleteendpoint&seq=5&name=kb"),
              opening("5") + "<error>Endpoint kb not found</error>\n<restart>1</restart>\n</response>\n");
    EXPECT_EQ(ask("op=getendpoints&seq=6"), endpointList("6", merged + added, true));

    ASSERT_EQ(daemon.command("/writeconfig").status, 200);
    const std::string written = testSupport::readFile(daemon.configFile());
    // The numbers follow the current list: with "kb" gone, the endpoint added last moves up from
    // third to second place.
    EXPECT_TRUE(contains(written, "bitrate_1=32000\n")) << written;
    EXPECT_TRUE(contains(written, "endpointname_2=new <one>\n")) << written;
    EXPECT_TRUE(contains(written, "password_1=sekrit1\n")) << "the password stays stored";
}

TEST_F(ApiEndpoints, SetEndpointRefusesRecordsThatCannotStream)
{
    // Builds the part that the refusals of single fields have in common; a row adds only the field
    // and the reason.
    const auto refused = [](const std::string& field, const std::string& why)
    { return "The value for endpoint field " + field + " is refused: " + why; };
    // Rows named "x" would create an endpoint, rows named "main" or "kb" would change a stored
    // one, so both ways are checked. Limits are tried just outside, such as ports 0 and 65536, 3
    // channels and quality 10. Encoder names are matched with their case, so "MP3" is unknown.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"bitrate=1", "Endpoint name is missing"},
        {"name=", "Endpoint name is missing"},
        {"name=x&encoder=ogg%3C", "Unknown encoder ogg&lt;"},
        {"name=main&encoder=MP3", "Unknown encoder MP3"},
        {"name=x&protocol=0", refused("protocol", "it must lie between 1 and 3, not 0")},
        {"name=x&protocol=4", refused("protocol", "it must lie between 1 and 3, not 4")},
        {"name=main&bitrate=0", refused("bitrate", "it must lie between 1 and 2147483647, not 0")},
        {"name=main&bitrate=", refused("bitrate", "it must be a whole number, not &quot;&quot;")},
        {"name=main&bitrate=1e5", refused("bitrate", "it must be a whole number, not &quot;1e5&quot;")},
        {"name=main&bitrate=64k", refused("bitrate", "it must be a whole number, not &quot;64k&quot;")},
        {"name=x&samplerate=-44100", refused("samplerate", "it must lie between 1 and 2147483647, not -44100")},
        {"name=x&samplerate=999999999999999999",
         refused("samplerate", "it must lie between 1 and 2147483647, not 999999999999999999")},
        {"name=x&channels=none", refused("channels", "it must be a whole number, not &quot;none&quot;")},
        {"name=x&channels=3", refused("channels", "it must lie between 1 and 2, not 3")},
        {"name=main&quality=%ff", refused("quality", "it is not valid UTF-8")},
        {"name=main&quality=10", refused("quality", "it must lie between 0 and 9, not 10")},
        {"name=main&mode=x", refused("mode", "it must be a whole number, not &quot;x&quot;")},
        {"name=kb&streamid=1.5", refused("streamid", "it must be a whole number, not &quot;1.5&quot;")},
        {"name=kb&newmetadata=2", refused("newmetadata", "it must be 1 or 0, not &quot;2&quot;")},
        {"name=kb&radiometadata=yes", refused("radiometadata", "it must be 1 or 0, not &quot;yes&quot;")},
        {"name=x&port=0", refused("port", "it must lie between 1 and 65535, not 0")},
        {"name=x&port=65536", refused("port", "it must lie between 1 and 65535, not 65536")},
    };
    for (const auto& [form, error] : rows)
    {
        // The restart element comes from the two endpoints stored in SetUp, not from the refused
        // request.
        EXPECT_EQ(ask("op=setendpoint&seq=1&" + form),
                  opening("1") + "<error>" + error + "</error>\n<restart>1</restart>\n</response>\n")
            << form;
    }
    // Compares the whole list, which reveals both an "x" that was added after all and a changed
    // field in "main" or "kb".
    EXPECT_EQ(ask("op=getendpoints&seq=2"), endpointList("2", mainElement + kbElement, true))
        << "nothing was stored";
}

TEST_F(ApiEndpoints, SecretsNeverReachARepliesOrTheLog)
{
    ASSERT_EQ(ask("op=setoptions&seq=1&apidebug=1"), opening("1") + "<restart>1</restart>\n</response>\n");
    // All replies are gathered in one text, so a secret is found no matter which operation showed
    // it.
    std::string replies;
    // The order matters: new secrets are stored before the listings that might show them, and the
    // log is asked for last so that it holds the debug copies of the calls before it.
    for (const std::string form :
         {"op=getendpoints&seq=2", "op=setendpoint&seq=3&name=kb&password=sekrit4&auth=sekrit5",
          "op=setendpoint&seq=4&name=more&password=sekrit6", "op=getoptions&seq=5",
          "op=deleteendpoint&seq=6&name=main", "op=getendpoints&seq=7", "op=logdata&seq=8"})
    {
        replies += ask(form);
    }
    // Shows that debug output really reached the replies; otherwise the searches for secrets would
    // pass without proving anything.
    EXPECT_TRUE(contains(replies, "[API] API_getendpoints called")) << "apidebug is on";
    EXPECT_FALSE(contains(replies, "<djcipher>"));
    EXPECT_FALSE(contains(replies, "<password>"));
    EXPECT_FALSE(contains(replies, "<auth>"));
    ASSERT_EQ(daemon.command("/writeconfig").status, 200);
    daemon.stop();
    const std::string log = daemon.log();
    EXPECT_TRUE(contains(log, "[API] <?xml")) << "the debug copies went to the log";
    // The first two come from the forms sent in SetUp, the third from the configuration file and
    // the other three from the requests above.
    for (const char* secret : {"sekrit1", "sekrit2", "sekrit3", "sekrit4", "sekrit5", "sekrit6"})
    {
        EXPECT_FALSE(contains(replies, secret)) << secret;
        EXPECT_FALSE(contains(log, secret)) << secret;
    }
    const std::string written = testSupport::readFile(daemon.configFile());
    // Once "main" is deleted, "kb" is number 1 and "more" number 2. The value sekrit5 has replaced
    // the sekrit2 given in SetUp.
    EXPECT_TRUE(contains(written, "kbarauth_1=sekrit5\n")) << "the secrets are stored, only not shown";
    EXPECT_TRUE(contains(written, "password_2=sekrit6\n")) << written;
}

} // namespace
