// How the cross-site refusal reads Origin and Referer against the server's
// own address, without a daemon (the daemon's answers are in
// adminSafetyTest.cpp).
#include "admin/server/crossSiteCheck.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{

TEST(CrossSiteCheck, TheAuthorityOfAUrl)
{
    const std::pair<const char*, const char*> rows[] = {
        {"http://radio.local:8080/a?b#c", "radio.local:8080"},
        {"HTTP://Radio.Local:8080", "radio.local:8080"},
        {"http://radio.local:80/", "radio.local"},
        {"https://radio.local:443", "radio.local"},
        {"https://radio.local:80", "radio.local:80"},
        {"http://user:pw@radio.local:8080/x", "radio.local:8080"},
        {"http://radio.local?x=@evil", "radio.local"},
        {"null", ""},
        {"radio.local:8080", ""},
        {"", ""},
    };
    for (const auto& [url, authority] : rows)
    {
        EXPECT_EQ(urlAuthority(url), authority) << url;
    }
}

TEST(CrossSiteCheck, WithoutAHostHeaderTheListeningAddressCounts)
{
    struct row
    {
        std::map<std::string, std::string> headers;
        bool crossSite;
    };
    const row rows[] = {
        {{}, false},
        {{{"origin", "http://10.0.0.5:8080"}}, false},
        {{{"referer", "http://10.0.0.5:8080/status"}}, false},
        {{{"origin", "http://10.0.0.6:8080"}}, true},
        {{{"origin", "http://10.0.0.5:8080"}, {"referer", "http://evil.example/"}}, true},
        {{{"host", "radio.local:8080"}, {"origin", "http://10.0.0.5:8080"}}, true},
        {{{"host", "radio.local:8080"}, {"origin", "http://radio.local:8080"}}, false},
    };
    int asked = 0;
    const listenAuthority own = [&asked]
    {
        ++asked;
        return std::string("10.0.0.5:8080");
    };
    for (const row& r : rows)
    {
        httpServer_RequestEntry request;
        request.request().headers = r.headers;
        // The map may be empty, so begin() is read only after that check; keys are sorted, so a
        // row with a host is labelled by its host.
        EXPECT_EQ(isCrossSiteRequest(request, own), r.crossSite)
            << (r.headers.empty() ? "(none)" : r.headers.begin()->second);
    }
    // Rows two to five make the four calls. The row without headers has nothing to compare and
    // adds none, and the row with both origin and referer adds one.
    EXPECT_EQ(asked, 4) << "the listening address is asked only without a host header";

    // The origin accepted above is refused here: an empty own address counts as a mismatch.
    httpServer_RequestEntry unknown;
    unknown.request().headers = {{"origin", "http://10.0.0.5:8080"}};
    EXPECT_TRUE(isCrossSiteRequest(unknown, [] { return std::string(); })) << "no address to compare with";
}

// A browser on a page whose name was made to resolve to this machine sends
// that name as the host; only this machine's own names and addresses pass.
TEST(CrossSiteCheck, OnlyThisMachinesNamesAndAddressesAreOwnHosts)
{
    // Case, port and a trailing dot don't matter, but the name must match whole: studio passes as
    // the first label of studio.example.org, studio.evil.example does not. Numeric hosts must be
    // valid addresses, with IPv6 in both brackets.
    const std::pair<const char*, bool> rows[] = {
        {"127.0.0.1", true},
        {"127.0.0.1:8002", true},
        {"10.0.0.5:8080", true},
        {"[::1]:8002", true},
        {"[::1]", true},
        {"localhost:8002", true},
        {"LocalHost.", true},
        {"studio", true},
        {"studio.example.org:8002", true},
        {"STUDIO.example.org.", true},
        {"rebind.evil.example", false},
        {"rebind.evil.example:8002", false},
        {"127.0.0.1.evil.example", false},
        {"localhost.evil.example", false},
        {"studio.evil.example", false},
        {"[::1", false},
        {"::1", false},
        {"", false},
        {"999.0.0.1", false},
    };
    for (const auto& [host, own] : rows)
    {
        // The machine name is passed in, so the rows hold on whatever host runs the test.
        EXPECT_EQ(namesThisMachine(host, "studio.example.org"), own) << host;
    }
    EXPECT_FALSE(namesThisMachine("anything", ""));
    EXPECT_TRUE(namesThisMachine("studio", "studio"));
    // The real name differs by host, so only its presence can be checked.
    EXPECT_FALSE(machineHostName().empty());
}

} // namespace
