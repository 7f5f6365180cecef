// The "/api" entry of the real daemon: content types, the form, "op" and
// "seq", with curl as the client.
#include "tests/admin/adminTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using adminTest::adminDaemon;
using adminTest::contains;
using adminTest::declaration;

// GoogleTest builds a new fixture for each test, so every test gets its own daemon and cannot see
// options or DJs left by another. If the daemon does not come up, the assertion in SetUp keeps the
// test body from running.
class ApiRequest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(daemon.waitUntilServing()); }

    adminDaemon daemon;
};

// The page shared by the 400 and 415 answers. The title appears twice, in the head and in the
// body, and the detail is inserted as it stands, so callers pass it already escaped.
std::string htmlPage(const std::string& title, const std::string& detail)
{
    return "<html><head><title>" + title + "</title></head><body>" + title + "<p>" + detail +
           "</body></html>";
}

TEST_F(ApiRequest, ContentTypeDecidesWhetherTheFormIsRead)
{
    struct row
    {
        // The Content-Type header line curl sends ("Content-Type:" sends none).
        std::string header;
        int status;
        // The detail the 415 page shows.
        std::string detail;
    };
    // Type and parameter names match in any letter case, and empty parameters between semicolons
    // do no harm. A refused header is shown back whole, parameters included, with "<" and ">"
    // escaped.
    const std::vector<row> rows = {
        {"Content-Type: application/x-www-form-urlencoded", 200, ""},
        {"Content-Type: Application/X-WWW-Form-Urlencoded; Charset=UTF-8", 200, ""},
        {"Content-Type: application/x-www-form-urlencoded;;charset=utf-8;", 200, ""},
        {"Content-Type: application/x-www-form-urlencoded; charset = latin1", 200, ""},
        {"Content-Type: application/x-www-form-urlencoded; charset=iso-8859-1", 415,
         "application/x-www-form-urlencoded; charset=iso-8859-1"},
        {"Content-Type: text/plain", 415, "text/plain"},
        {"Content-Type: text/<b>", 415, "text/&lt;b&gt;"},
        {"Content-Type:", 415, ""},
        {"Content-Type: ;", 415, ";"},
    };
    for (const row& r : rows)
    {
        // Curl adds the urlencoded type by itself when it posts data, so each row has to override
        // it with -H, even the row that wants no header at all.
        const adminTest::httpReply reply = daemon.api("op=getstatus&seq=7", {"-H", r.header});
        EXPECT_EQ(reply.status, r.status) << r.header;
        if (r.status == 415)
        {
            EXPECT_EQ(reply.body, htmlPage("Bad Content Type", r.detail)) << r.header;
            EXPECT_TRUE(contains(reply.headers, "Content-Type: text/html\r\n")) << r.header;
        }
        else
        {
            EXPECT_TRUE(contains(reply.body, "<response seq=\"7\">")) << r.header;
        }
    }
}

TEST_F(ApiRequest, BadlyFormedFormsGet400NamingThePiece)
{
    // Each row pairs a form with the piece the page must name. The piece is shown as it was sent,
    // escaped for HTML but not percent-decoded: "seq=%zz" stays as it is. "%00" is valid hex and
    // is refused all the same. For a repeated parameter the decoded name is shown, so "%6Eame" is
    // reported as name.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"op=getstatus&seq=1&a=b=c", "a=b=c"},
        {"op=getstatus&===&seq=1", "==="},
        {"op=getstatus&seq=%zz", "seq=%zz"},
        {"op=getstatus&seq=1%2", "seq=1%2"},
        {"op=getstatus&seq=<x>=y=z", "seq=&lt;x&gt;=y=z"},
        {"op=getstatus&seq=ab%00cd", "seq=ab%00cd"},
        {"op=setoptions&seq=1&genre=a%00b", "genre=a%00b"},
        {"op=adddj&seq=1&name=a%00b&password=p&priority=1", "name=a%00b"},
        {"op=setendpoint&seq=1&name=main&protocol=3&userid=a%00b", "userid=a%00b"},
        // A repeated name, also after decoding, is refused whole: none of
        // its values is acted on.
        {"op=getstatus&seq=1&op=quit", "repeated parameter op"},
        {"op=quit&seq=1&seq=2", "repeated parameter seq"},
        {"op=adddj&seq=1&name=a&password=p&priority=1&%6Eame=b", "repeated parameter name"},
    };
    for (const auto& [form, detail] : rows)
    {
        const adminTest::httpReply reply = daemon.api(form);
        EXPECT_EQ(reply.status, 400) << form;
        EXPECT_EQ(reply.body, htmlPage("Bad Request", "badly formed POST data (" + detail + ")")) << form;
    }
    // Several rows asked for a DJ called a, or for quit. The missing DJ and the daemon that still
    // answers show that a refused form is not carried out in part.
    EXPECT_EQ(daemon.api("op=listdjs&seq=3").body.find("<name>a</name>"), std::string::npos);
    EXPECT_EQ(daemon.api("op=getstatus&seq=2").status, 200) << "still running";
}

TEST_F(ApiRequest, OpAndSeqRules)
{
    const std::string missingSeq =
        declaration + "<response badsyntax=\"1\"><error>Missing seq parameter</error></response>";
    const auto unknownOp = [](const std::string& op)
    {
        return declaration + "<response badsyntax=\"1\"><error>Missing or unknown op parameter (" + op +
               ")</error></response>";
    };
    struct row
    {
        std::string form;
        std::string body;
    };
    // The op is checked before seq: an empty form lacks both, yet the answer speaks of the op. An
    // empty seq counts as missing. These answers come with status 200, so a client has to look at
    // badsyntax to notice them.
    const std::vector<row> rows = {
        {"", unknownOp("")},
        {"seq=1", unknownOp("")},
        {"op=GetStatus&seq=1", unknownOp("GetStatus")},
        {"op=%3Cb%3E&seq=1", unknownOp("&lt;b&gt;")},
        // Names are compared byte for byte: these are no operations and do
        // nothing.
        {"op=Restart&seq=1", unknownOp("Restart")},
        {"op=quit%20&seq=1", unknownOp("quit ")},
        {"op=getstatus", missingSeq},
        {"op=getstatus&seq=", missingSeq},
        {"op=setoptions&streamtitle=Changed", missingSeq},
    };
    for (const row& r : rows)
    {
        const adminTest::httpReply reply = daemon.api(r.form);
        EXPECT_EQ(reply.status, 200) << r.form;
        // The header is compared to the byte, and this one has no space after the colon, unlike
        // the text/html header of the 415 page.
        EXPECT_TRUE(contains(reply.headers, "Content-Type:text/xml\r\n")) << r.form;
        EXPECT_EQ(reply.body, r.body) << r.form;
    }
    const std::string options = daemon.api("op=getoptions&seq=1").body;
    EXPECT_TRUE(contains(options, "<streamtitle>N/A</streamtitle>"))
        << "setoptions without seq changed nothing";
    EXPECT_FALSE(contains(options, "<restart>"));
    EXPECT_EQ(daemon.api("op=getstatus&seq=1").status, 200) << "op=Restart and op=quit+ kept it running";
}

TEST_F(ApiRequest, SeqIsEchoedEscaped)
{
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"op=getstatus&seq=%3C", "<response seq=\"&lt;\">\n"},
        {"op=getstatus&seq=a%22b", "<response seq=\"a&quot;b\">\n"},
        {"op=getstatus&&&seq=x+y", "<response seq=\"x y\">\n"},
    };
    // Only the start of the body is compared, as the status that follows varies. A body shorter
    // than expected makes substr return less, so the check fails without throwing.
    for (const auto& [form, opening] : rows)
    {
        const std::string body = daemon.api(form).body;
        EXPECT_EQ(body.substr(0, declaration.size() + opening.size()), declaration + opening) << form;
    }
}

TEST_F(ApiRequest, ManyRequestsOnOneKeptAliveConnectionAreEachAnswered)
{
    std::vector<std::string> args{"-u", "admin:pw"};
    for (int i = 0; i < 5; ++i)
    {
        args.insert(args.end(),
                    {"--data-binary", "op=getstatus&seq=" + std::to_string(i), daemon.url("/api")});
        if (i < 4)
        {
            // --next starts a new request within the same curl run, which lets curl reuse the
            // connection. It also resets the options, so the login is given again. It stands only
            // between requests: four times for five.
            args.push_back("--next");
            args.insert(args.end(), {"-u", "admin:pw"});
        }
    }
    // The five bodies arrive as one text, so each answer is recognised by the seq it echoes.
    const std::string all = adminTest::curl(args).body;
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_TRUE(contains(all, "<response seq=\"" + std::to_string(i) + "\">")) << all;
    }
}

} // namespace
