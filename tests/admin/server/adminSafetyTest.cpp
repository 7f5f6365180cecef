// What the real daemon's admin API refuses to requests from the network:
// options that name files, values that would not survive the config file or
// break the replies, and requests that a page of another site makes a
// browser send.
#include "admin/server/crossSiteCheck.h"
#include "tests/admin/adminTestSupport.h"

#include "runtime/xml/xmlNode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using adminTest::adminDaemon;
using adminTest::contains;
using adminTest::opening;
using adminTest::withLines;

// True when the text is one well-formed XML document (expat also refuses
// bytes that are not UTF-8).
bool parsesAsXml(const std::string& text)
{
    // Malformed text may surface as a null result or as an exception; both count as not well
    // formed, so a bad reply fails the calling expectation instead of ending the test with an
    // exception.
    try
    {
        return xmlNode::parse(text) != nullptr;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// GoogleTest builds a new fixture for each test, so each one gets its own daemon and options
// changed in one test are not seen by the next.
class ApiSafety : public ::testing::Test
{
protected:
    // The lines go into the config the daemon member is built with, so they must be passed here;
    // changing them in SetUp would be too late. The default names the policy file by a relative
    // path, and SetUp puts that file into the daemon's folder.
    explicit ApiSafety(const std::string& lines = "flashpolicyfile=policy.xml\n") : daemon(withLines(lines))
    {
    }
    void SetUp() override
    {
        // The folder is known only once the daemon member exists, so the file is written here,
        // before the wait and before a test can ask for it.
        testSupport::writeFile(daemon.folder() + "/policy.xml", "<cross-domain-policy/>");
        ASSERT_TRUE(daemon.waitUntilServing());
    }

    // Returns only the body. API refusals are told apart by their XML text, so the tests compare
    // that and not the HTTP status.
    std::string ask(const std::string& form) { return daemon.api(form).body; }

    adminDaemon daemon;
};

TEST_F(ApiSafety, OptionsNamingFilesChangeOnlyInTheConfigFile)
{
    // The reply echoes seq, so the later snapshot asks with seq=0 again; with another number the
    // two texts would differ even if no option had changed.
    const std::string before = ask("op=getoptions&seq=0");
    const char* const pathOptions[] = {
        "flashpolicyfile",  "calendarfile",     "djbroadcasts",  "djfilepattern",    "serverintrofile",
        "serverbackupfile", "vuimagedirectory", "vuimagesuffix", "replaygaintmpdir", "logfile",
        "playlistfile",     "playlistfilepath", "playlists",     "archive",          "include",
        "inheritconfig",    "capturedevice",
    };
    // Each request puts the acceptable genre=Jazz ahead of the refused option. One that applied
    // pairs as it read them would leave Jazz behind, and the comparison with the first snapshot
    // below would catch it.
    for (const char* name : pathOptions)
    {
        EXPECT_EQ(ask(std::string("op=setoptions&seq=1&genre=Jazz&") + name + "=%2Fetc%2Fpasswd"),
                  opening("1") + "<error>" + name +
                      " can only be changed in the config file</error></response>\n")
            << name;
    }
    EXPECT_EQ(ask("op=getoptions&seq=0"), before) << "nothing of those requests was taken, genre included";
    const adminTest::httpReply policy = adminTest::curl({daemon.url("/crossdomain.xml")});
    EXPECT_EQ(policy.body, "<cross-domain-policy/>") << "the configured policy file is still the one served";

    // A text option that names no file, in the same shape, is taken.
    EXPECT_EQ(ask("op=setoptions&seq=2&genre=Jazz&streamtitle=%2Fetc%2Fpasswd"),
              opening("2") + "<restart>1</restart>\n</response>\n");
    // The reply above announced a restart, yet getoptions shows the new texts at once: it reports
    // the value last accepted, including one that waits for a restart.
    const std::string after = ask("op=getoptions&seq=3");
    EXPECT_TRUE(contains(after, "<streamtitle>/etc/passwd</streamtitle>"));
    EXPECT_TRUE(contains(after, "<genre>Jazz</genre>"));
    EXPECT_TRUE(contains(after, "<flashpolicyfile>policy.xml</flashpolicyfile>")) << "still reported";
}

TEST_F(ApiSafety, NumberOptionsRefuseTextsThatAreNoNumberOrOutOfRange)
{
    const std::string before = ask("op=getoptions&seq=0");
    // Each row pairs a form fragment with the exact error expected. They cover texts that are no
    // number, values past either end of a range, and a switch that takes only 1 or 0. For xfade=-1
    // the sign matters: wrapped into 32 unsigned bits it would become 4294967295, the top of the
    // permitted range, so it has to be refused before such a conversion. Quotes around the echoed
    // text arrive escaped as &quot;.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"adminport=abc",
         "The value for option adminport is refused: it must be a whole number, not &quot;abc&quot;"},
        {"adminport=70000",
         "The value for option adminport is refused: it must lie between 0 and 65535, not 70000"},
        {"xfade=abc",
         "The value for option xfade is refused: it must be a whole number, not &quot;abc&quot;"},
        {"xfade=-1", "The value for option xfade is refused: it must lie between 0 and 4294967295, not -1"},
        {"calculatereplaygain=yes",
         "The value for option calculatereplaygain is refused: it must be 1 or 0, not "
         "&quot;yes&quot;"},
        {"enhancereplaygain=loud",
         "The value for option enhancereplaygain is refused: it must be a number, not "
         "&quot;loud&quot;"},
    };
    for (const auto& [pair, error] : rows)
    {
        EXPECT_EQ(ask("op=setoptions&seq=1&genre=Jazz&" + pair),
                  opening("1") + "<error>" + error + "</error></response>\n")
            << pair;
    }
    EXPECT_EQ(ask("op=getoptions&seq=0"), before) << "nothing was taken";
    // The adminport rows name the very port this test talks to, so an answer here shows that
    // neither abc nor 70000 moved the listener.
    EXPECT_EQ(daemon.command("/nextsong").status, 200) << "the admin server stayed on its port";
}

// Two rules are checked: a value that would be stored is refused when its bytes are bad, while
// text that is only echoed is repaired so that the reply still parses.
TEST_F(ApiSafety, RepliesStayValidUtf8AndBadBytesAreRefused)
{
    // The bytes are wrong in different ways: FF and FE never occur in UTF-8, C0 AF is an overlong
    // form of the slash, and ED A0 80 encodes the surrogate U+D800. A check of lead and
    // continuation bytes alone would let the last two through. The endpoint reply has a line break
    // after its error element and the option replies have none.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"op=setoptions&seq=1&aim=%FF%FE%C0%AF",
         opening("1") +
             "<error>The value for option aim is refused: it is not valid UTF-8</error></response>\n"},
        {"op=setoptions&seq=1&genre=%ED%A0%80",
         opening("1") +
             "<error>The value for option genre is refused: it is not valid UTF-8</error></response>\n"},
        {"op=setendpoint&seq=1&name=a%FFb",
         opening("1") + "<error>The value for endpoint field name is refused: it is not valid UTF-8</error>\n"
                        "</response>\n"},
    };
    for (const auto& [form, reply] : refused)
    {
        EXPECT_EQ(ask(form), reply) << form;
    }
    // These three bytes are U+FFFD, the replacement character, in UTF-8.
    const std::string replacement = "\xEF\xBF\xBD";
    // Replacement goes byte by byte: FF FE gives two replacement characters, and so does C0 AF.
    // The byte 01 is valid UTF-8 but not allowed in XML 1.0, so it is replaced too. In the last
    // two rows the three bytes EF BF BD show up as the decimal references 239, 191 and 189.
    const std::vector<std::pair<std::string, std::string>> echoed = {
        {"op=getstatus&seq=%FF%FE", "<response seq=\"" + replacement + replacement + "\">"},
        {"op=getoptions&seq=%C0%AF", "<response seq=\"" + replacement + replacement + "\">"},
        {"op=getstatus&seq=a%01b", "<response seq=\"a" + replacement + "b\">"},
        {"op=%FFx&seq=1", "Missing or unknown op parameter (" + replacement + "x)"},
        // Error texts are escaped byte by byte, the replacement character
        // included.
        {"op=setoptions&seq=1&%FF=1", "<error>Unknown option &#239;&#191;&#189;</error>"},
        {"op=setoptions&seq=1&a%01=1", "<error>Unknown option a&#239;&#191;&#189;</error>"},
    };
    for (const auto& [form, part] : echoed)
    {
        const std::string body = ask(form);
        // Both checks are needed: a reply can parse and still have lost the echoed text, or hold
        // the right fragment inside a document that is broken elsewhere.
        EXPECT_TRUE(parsesAsXml(body)) << form << "\n" << body;
        EXPECT_TRUE(contains(body, part)) << form << "\n" << body;
    }
    EXPECT_TRUE(parsesAsXml(ask("op=getoptions&seq=2"))) << "nothing bad was stored";
}

class ApiSafetyWithBadStoredText : public ApiSafety
{
protected:
    // These lines take the place of the default ones, so this daemon has no flashpolicyfile line.
    // A hex escape in C++ runs on over every hex digit that follows; the z ends \x01 here, where a
    // letter from a to f would be swallowed into it.
    ApiSafetyWithBadStoredText() : ApiSafety("aim=\xFF\xFE\ngenre=a\x01z\n") {}
};

TEST_F(ApiSafetyWithBadStoredText, TextsFromTheConfigFileAreShownAsValidUtf8)
{
    // The two stored texts meet different fates. The aim is not UTF-8 and falls back to N/A, while
    // the genre, valid UTF-8 with a control byte, is kept and has that byte replaced when shown.
    const std::string body = ask("op=getoptions&seq=1");
    EXPECT_TRUE(parsesAsXml(body)) << body;
    EXPECT_TRUE(contains(body, "<aim>N/A</aim>")) << "bytes that are not UTF-8 are refused at the load\n" << body;
    EXPECT_TRUE(contains(body, "<genre>a\xEF\xBF\xBDz</genre>")) << body;
}

TEST_F(ApiSafety, EndpointFieldsThatWouldBreakTheirConfigLineAreRefused)
{
    // The closing part of the expected reply, shared by all the rows; it is not one of the values
    // under test.
    const std::string lineBreak = "</error>\n</response>\n";
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"name=a%0Db", "name"},
        {"name=main&password=pw%0Aserverip_1%3D10.0.0.1", "password"},
        {"name=main&ip=127.0.0.1%0D", "ip"},
        {"name=main&protocol=3&auth=x%0Ay", "auth"},
        {"name=main&protocol=3&userid=%0D", "userid"},
        {"name=main&encoder=mp3%0A", "encoder"},
    };
    for (const auto& [form, field] : rows)
    {
        EXPECT_EQ(ask("op=setendpoint&seq=1&" + form),
                  opening("1") + "<error>The value for endpoint field " + field +
                      " is refused: it holds a line break or NUL byte" + lineBreak)
            << form;
    }
    // An empty list shows that even the valid name=main of the refused requests created no
    // endpoint.
    EXPECT_EQ(ask("op=getendpoints&seq=2"), opening("2") +
                                                "<data>\n<endpointlist>\n</endpointlist>\n</data>\n"
                                                "</response>\n")
        << "nothing was stored";
}

TEST_F(ApiSafety, ADeferredOptionSetBackDropsItsPendingValue)
{
    // The two assertions establish the starting point: Jazz is accepted, waits for a restart and
    // is already reported. Without it the rest would prove nothing.
    ASSERT_EQ(ask("op=setoptions&seq=1&genre=Jazz"), opening("1") + "<restart>1</restart>\n</response>\n");
    ASSERT_TRUE(contains(ask("op=getoptions&seq=2"), "<genre>Jazz</genre>"));
    // N/A is what the daemon started with. Code that compared the request only with the value in
    // use would see no change and leave Jazz waiting.
    EXPECT_EQ(ask("op=setoptions&seq=3&genre=N%2FA"), opening("3") + "<restart>1</restart>\n</response>\n");
    EXPECT_TRUE(contains(ask("op=getoptions&seq=4"), "<genre>N/A</genre>")) << "the later request wins";
    // The written file is what the next start reads, so a pending Jazz that getoptions no longer
    // shows would still come to light here.
    ASSERT_EQ(daemon.command("/writeconfig").status, 200);
    EXPECT_FALSE(contains(testSupport::readFile(daemon.configFile()), "Jazz"))
        << "a restart would not bring the earlier value back";
}

// A browser sends Origin and Referer; curl and scripts send neither.
TEST(AdminCrossSite, RequestsFromAnotherSitesPageAreRefused)
{
    adminDaemon daemon;
    ASSERT_TRUE(daemon.waitUntilServing());
    // Scheme, address and port without a closing slash, the form an Origin header has; the Referer
    // rows append a path to it.
    const std::string self = "http://127.0.0.1:" + std::to_string(daemon.port());
    // A request can be turned away for its origin or for its host name, each with its own page.
    // The loop below accepts either text along with the 403.
    const std::string refusedPage =
        "<html><head><title>Forbidden</title></head><body>Cross-site request refused</body></html>";
    const std::string foreignHostPage = "<html><head><title>Forbidden</title></head><body>This server does not "
                                        "serve that host name</body></html>";
    struct row
    {
        std::vector<std::string> headers;
        std::string path;
    };
    // These commands act on a plain GET, which a link or an image on any page can trigger.
    const std::vector<std::string> paths = {"/quit",       "/restart",       "/writeconfig",
                                            "/kickdj",     "/timeshift?t=5", "/nextsong",
                                            "/rotatelogs", "/loadplaylist",  "/toggleshuffle"};
    const std::string machine = machineHostName();
    // The rows aim at shortcuts in the comparison. The port plus one is the same host but another
    // origin; a matching Origin does not excuse a foreign Referer; and 127.0.0.1.evil.example
    // begins with the daemon's own address, so comparing only the start of the text would accept
    // it.
    const std::vector<std::vector<std::string>> foreign = {
        {"-H", "Origin: http://evil.example"},
        {"-H", "Referer: http://evil.example/page.html"},
        {"-H", "Origin: null"},
        {"-H", "Origin: http://127.0.0.1:" + std::to_string(daemon.port() + 1)},
        {"-H", "Origin: " + self, "-H", "Referer: http://evil.example/"},
        {"-H", "Origin: http://127.0.0.1.evil.example:" + std::to_string(daemon.port())},
    };
    for (const std::vector<std::string>& headers : foreign)
    {
        for (const std::string& path : paths)
        {
            // The right login goes along, as a browser that has stored it would send it, so a 403
            // can only come from the headers.
            std::vector<std::string> args{"-u", "admin:pw"};
            args.insert(args.end(), headers.begin(), headers.end());
            args.push_back(daemon.url(path));
            const adminTest::httpReply reply = adminTest::curl(args);
            EXPECT_EQ(reply.status, 403) << headers.back() << " " << path;
            EXPECT_TRUE(reply.body == refusedPage || reply.body == foreignHostPage)
                << headers.back() << " " << path;
        }
        const adminTest::httpReply api = daemon.api("op=quit&seq=1", headers);
        EXPECT_EQ(api.status, 403) << headers.back();
        // Only the last header of the row is sent, which for the row with two is the foreign
        // Referer. Without a login the answer would otherwise be 401, so 403 shows which check
        // comes first.
        const adminTest::httpReply withoutCredentials =
            adminTest::curl({"-H", headers.back(), "-d", "op=getstatus&seq=1", daemon.url("/api")});
        EXPECT_EQ(withoutCredentials.status, 403) << "refused before the login is looked at";
    }
    EXPECT_FALSE(contains(daemon.log(), "[MAIN] Exiting loop")) << "neither /quit nor /restart acted";

    // The header is measured against the request's Host and not against the listening port: the
    // machine's name with port 8000 passes although the daemon listens elsewhere. A Host without a
    // port equals one with :80, the HTTP default, and the scheme may be in capitals.
    const std::vector<std::vector<std::string>> sameHost = {
        {},
        {"-H", "Origin: " + self},
        {"-H", "Referer: " + self + "/status.html?x=1"},
        {"-H", "Origin: HTTP://127.0.0.1:" + std::to_string(daemon.port())},
        {"-H", "Host: " + machine + ":8000", "-H", "Origin: http://" + machine + ":8000"},
        {"-H", "Host: " + machine, "-H", "Referer: http://" + machine + ":80/admin"},
        {"-H", "Host: localhost:" + std::to_string(daemon.port()), "-H",
         "Origin: http://localhost:" + std::to_string(daemon.port())},
    };
    for (const std::vector<std::string>& headers : sameHost)
    {
        // The first row has no headers, and back() on an empty vector is undefined.
        const std::string label = headers.empty() ? "(none)" : headers.back();
        const adminTest::httpReply api = daemon.api("op=getstatus&seq=7", headers);
        EXPECT_EQ(api.status, 200) << label;
        EXPECT_TRUE(contains(api.body, "<response seq=\"7\">")) << label;
        std::vector<std::string> args{"-u", "admin:pw"};
        args.insert(args.end(), headers.begin(), headers.end());
        args.push_back(daemon.url("/nextsong"));
        EXPECT_EQ(adminTest::curl(args).status, 200) << label;
    }
}

} // namespace

namespace
{

// A page whose name was made to resolve to this machine (DNS rebinding)
// makes the browser send that name as the host, without the stored login;
// the station's own DNS name looks the same to the server. Under any host
// name a request without credentials is asked for them (401 with the
// challenge, so that a browser shows its login box), wrong ones are asked
// again and right ones are served; where none are needed (no
// adminpassword), only this machine's own names are served at all.
TEST(AdminHost, AForeignHostNameIsAskedForCredentialsUnlessNoneAreSet)
{
    // Failure labels print these as numbers: none is 0, wrong is 1 and right is 2.
    enum class login
    {
        none,
        wrong,
        right,
    };
    // An empty host leaves curl's own Host header in place, which names the address and port of
    // the URL.
    struct row
    {
        std::string host;
        login credentials;
        int status;
    };
    struct setup
    {
        std::string password;
        std::vector<row> rows;
    };
    // With a password the host name makes no difference to the status. Without one it decides
    // first: radio.example.org gets 403 even with the login that gives 200 on localhost. A request
    // with no login at all still gets 401 under the daemon's own address, since an empty password
    // must also be sent.
    const std::vector<setup> setups = {
        {"pw",
         {
             {"", login::none, 401},
             {"", login::wrong, 401},
             {"", login::right, 200},
             {"localhost", login::none, 401},
             {"radio.example.org", login::none, 401},
             {"radio.example.org", login::wrong, 401},
             {"radio.example.org", login::right, 200},
             {"radio.example.org:8000", login::none, 401},
             {"radio.example.org:8000", login::right, 200},
             {"Radio.Example.Org.", login::none, 401},
             {"rebind.evil.example", login::none, 401},
             {"rebind.evil.example", login::wrong, 401},
         }},
        {"",
         {
             {"", login::none, 401},
             {"", login::right, 200},
             {"localhost", login::right, 200},
             {"radio.example.org", login::none, 403},
             {"radio.example.org", login::wrong, 403},
             {"radio.example.org", login::right, 403},
         }},
    };
    for (const setup& s : setups)
    {
        // The password is part of the daemon's settings at its start, so each setup needs a daemon
        // of its own.
        adminTest::daemonSettings settings;
        settings.password = s.password;
        adminDaemon daemon(settings);
        ASSERT_TRUE(daemon.waitUntilServing());
        for (const row& r : s.rows)
        {
            std::vector<std::string> args{"-d", "op=getstatus&seq=1"};
            if (r.credentials != login::none)
            {
                // With no password set the right login is "admin:". The colon has to stay, because
                // curl asks for a password at the terminal when it is given a user name alone.
                args.insert(args.end(), {"-u", r.credentials == login::right ? "admin:" + s.password : "admin:x"});
            }
            if (!r.host.empty())
            {
                args.insert(args.end(), {"-H", "Host: " + r.host});
            }
            args.push_back(daemon.url("/api"));
            const adminTest::httpReply reply = adminTest::curl(args);
            const std::string label = "adminpassword=" + s.password + " host=" + r.host +
                                      " credentials=" + std::to_string(static_cast<int>(r.credentials));
            EXPECT_EQ(reply.status, r.status) << label;
            // Only a 401 carries the challenge that makes a browser ask.
            EXPECT_EQ(contains(reply.headers, "\r\nWWW-Authenticate: Basic realm=\"mirolane\"\r\n"),
                      r.status == 401)
                << label << reply.headers;
            if (r.status == 403)
            {
                EXPECT_TRUE(contains(reply.body, "This server does not serve that host name")) << label;
            }
            if (r.status != 200)
            {
                // Neither refusal may contain any part of an API answer, so the status alone is
                // not enough.
                EXPECT_FALSE(contains(reply.body, "<response")) << label << reply.body;
            }
        }
        // The same rule on the command paths, which act only once served.
        const adminTest::httpReply command =
            adminTest::curl({"-H", "Host: radio.example.org", daemon.url("/nextsong")});
        EXPECT_EQ(command.status, s.password.empty() ? 403 : 401) << command.headers;
        EXPECT_EQ(contains(command.headers, "WWW-Authenticate: Basic"), !s.password.empty());
        EXPECT_FALSE(contains(daemon.log(), "[MAIN] SIGWINCH; Next Song"));
        // The same command with the right login does act, which also shows that the log text found
        // absent above is the one a served command writes. Without a password this host name is
        // refused whatever the login, so there is nothing to repeat.
        if (!s.password.empty())
        {
            EXPECT_EQ(adminTest::curl({"-u", "admin:" + s.password, "-H", "Host: radio.example.org",
                                       daemon.url("/nextsong")})
                          .status,
                      200);
            // The log line may come later than the HTTP reply, so it is waited for and not read
            // once.
            EXPECT_TRUE(testSupport::waitForText(daemon.logFile(), "[MAIN] SIGWINCH; Next Song", 30));
        }
    }
}

} // namespace
