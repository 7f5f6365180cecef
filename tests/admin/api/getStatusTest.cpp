// getstatus over a status source that reports what a test sets: the daemon
// runs no DJ, relay or broadcaster, so these states are set here.
#include "admin/api/apiOperations.h"
#include "config/access/config.h"
#include "config/access/restartPending.h"
#include "net/http/httpServer_RequestEntry.h"
#include "runtime/buffers/refPtr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Stands in for the running daemon: both overrides return copies of public fields, so a test
// changes the reply by assigning them before the call.
class setStatus : public apiStatusSource
{
public:
    activeSourceStatus activeSource() override { return source; }
    std::vector<endpointStatus> runningEndpoints() override { return endpoints; }

    activeSourceStatus source;
    std::vector<endpointStatus> endpoints;
};

// Cuts at the first blank line, whose four bytes "\r\n\r\n" are skipped. A response without one
// gives an empty string, which then fails the caller's comparison.
std::string replyBody(httpServer_RequestEntry& request)
{
    const std::string& text = request.responseText();
    const std::size_t end = text.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : text.substr(end + 4);
}

// Runs the operation directly on a fresh request, with no socket. The operation must return false,
// and the seq of 9 must match the one written into frame(). The body is copied out before the
// request reference goes away.
std::string getStatus(setStatus& status)
{
    refPtr<httpServer_RequestEntry> request(new httpServer_RequestEntry());
    apiParameters parameters{{"op", "getstatus"}, {"seq", "9"}};
    EXPECT_FALSE(API_getstatus(parameters, *request, status));
    return replyBody(*request);
}

// Builds the whole expected body. The source, elements and endpoints go in as given, so callers
// pass text that is already escaped, and each element line brings its own line end.
std::string frame(const std::string& source, const std::string& elements, const std::string& endpoints)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<response seq=\"9\">\n<data>\n<status>\n"
           "<activesource source=\"" +
           source + "\">\n" + elements + "</activesource>\n<endpointlist>\n" + endpoints +
           "</endpointlist>\n</status>\n</data>\n</response>\n";
}

class GetStatus : public ::testing::Test
{
protected:
    // The configuration and the restart flag are globals that outlive a test. A flag left true by
    // another test would add a restart element that frame() does not contain.
    void SetUp() override
    {
        gConfig.clearAll();
        restartPendingFlag = false;
    }
    void TearDown() override { gConfig.clearAll(); }

    setStatus status;
};

TEST_F(GetStatus, EachKindOfSourceWithItsTextsEscaped)
{
    // The kind is left unset, so this row also fixes playlist as the default.
    activeSourceStatus playlist;
    playlist.nextTrack = "b&b.mp3";
    playlist.currentTrack = "<a>.mp3";
    playlist.playlistName = "main";
    playlist.playlistFile = "/lists/\"x\".lst";
    activeSourceStatus dj;
    dj.kind = activeSourceStatus::dj;
    dj.djName = "Amy<3";
    dj.address = "127.0.0.1";
    dj.port = 4321;
    dj.sourceType = "audio/mpeg";
    activeSourceStatus relay;
    relay.kind = activeSourceStatus::relay;
    relay.url = "http://h/?a=1&b=2";
    relay.sourceType = "audio/aacp";
    relay.bitrate = 128;
    // Only the kind is set: device and input must come from the configuration stored below. The
    // expected 44100 and 2 are set nowhere in this test.
    activeSourceStatus capture;
    capture.kind = activeSourceStatus::capture;
    const std::map<uniString::utf8, uniString::utf8> device{{"capturedevice", "hw:<0>"},
                                                            {"captureinput", "Line"}};
    gConfig.setOption(device);

    struct row
    {
        activeSourceStatus source;
        std::string kind;
        std::string elements;
    };
    const std::vector<row> rows = {
        {playlist, "playlist",
         "<nexttrack>b&amp;b.mp3</nexttrack>\n<currenttrack>&lt;a&gt;.mp3</currenttrack>\n<name>main</name>\n"
         "<file>/lists/&quot;x&quot;.lst</file>\n"},
        {dj, "dj",
         "<name>Amy&lt;3</name>\n<ip>127.0.0.1</ip>\n<port>4321</port>\n<sourcetype>audio/mpeg</"
         "sourcetype>\n"},
        {relay, "relay",
         "<url>http://h/?a=1&amp;b=2</url>\n<sourcetype>audio/aacp</sourcetype>\n<bitrate>128</bitrate>\n"},
        {capture, "capture",
         "<device>hw:&lt;0&gt;</device>\n<input>Line</input>\n<samplerate>44100</samplerate>\n"
         "<channels>2</channels>\n"},
    };
    for (const row& r : rows)
    {
        // The endpoints stay empty, so each row also expects an empty endpointlist.
        status.source = r.source;
        EXPECT_EQ(getStatus(status), frame(r.kind, r.elements, "")) << r.kind;
    }
}

TEST_F(GetStatus, EachBroadcasterShowsUnderItsOwnEndpointName)
{
    // The configuration lists another endpoint first: the names must still
    // come from the broadcasters, not from positions in the configuration.
    endpointRecord other;
    // The whole body is compared below, so this name showing up anywhere in the reply fails the
    // test.
    other.name = "added later";
    gConfig.addOrUpdateEndpoint(other);
    // The first count is 2^64 - 1, the largest unsigned 64-bit value: a signed or narrower
    // conversion would print another number. The second covers zero, which must still be written.
    status.endpoints = {{"main", 18446744073709551615ull, "Connected"},
                        {"backup<2>", 0, "Waiting & retrying"}};
    restartPendingFlag = true;

    const std::string body = getStatus(status);
    const std::string endpoints =
        "<endpoint>\n<name>main</name>\n<bytessent>18446744073709551615</bytessent>\n"
        "<status>Connected</status>\n</endpoint>\n"
        "<endpoint>\n<name>backup&lt;2&gt;</name>\n<bytessent>0</bytessent>\n"
        "<status>Waiting &amp; retrying</status>\n</endpoint>\n";
    // The source was never set, so its playlist elements are expected present but empty rather
    // than left out.
    std::string expected = frame("playlist",
                                 "<nexttrack></nexttrack>\n<currenttrack></currenttrack>\n<name></name>\n"
                                 "<file></file>\n",
                                 endpoints);
    // The restart element belongs directly in the response, before the data element, so it is
    // placed between the opening response line and "<data>".
    expected.insert(expected.find("<data>"), "<restart>1</restart>\n");
    EXPECT_EQ(body, expected);
}

} // namespace
