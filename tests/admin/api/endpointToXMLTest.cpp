/*
 * Checks the XML text that endpointToXML appends to a string for one endpointRecord. A helper
 * fills a record with distinct values, so a swapped or missing field changes the output. The first
 * test compares whole documents across encoder and protocol combinations, the second looks for
 * escaped text in single elements.
 */
#include "admin/api/endpointToXML.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

endpointRecord record(const char* encoder, int protocol)
{
    endpointRecord r;
    r.name = "n";
    // The numbers come back in the expected XML as bitrate 1, samplerate 2, channels 3, and for
    // mp3 also quality 4 and mode 5.
    r.encoding = {encoder, 1, 2, 3, 4, 5};
    r.connection.outprotocol = outProtocol{protocol};
    r.connection.serverip = "h";
    r.connection.serverport = 6;
    // This value and kbarauth share the word "secret", so one search of the output covers both.
    r.connection.password = "secret-password";
    r.connection.kbarstreamid = 7;
    r.connection.kbaruserid = "u";
    r.connection.kbarauth = "secret-auth";
    r.connection.kbarradiometadata = true;
    return r;
}

TEST(EndpointToXML, EncoderAndProtocolDecideTheInnerElements)
{
    const std::string numbers = "<bitrate>1</bitrate><samplerate>2</samplerate><channels>3</channels>";
    const std::string network = "<ip>h</ip><port>6</port>";
    const std::string calyxtone = "<calyxtone>\n</calyxtone>\n";
    const std::string kbar =
        "<kbar>\n<streamid>7</streamid><userid>u</userid><radiometadata>1</radiometadata>"
        "<newmetadata>0</newmetadata></kbar>\n";
    struct row
    {
        const char* encoder;
        int protocol;
        std::string encoderPart;
        std::string networkPart;
    };
    // Protocol 1 adds the calyxtone block, 2 and 3 the kbar block, 0 and 4 neither. Only mp3 fills
    // its inner element; an unknown or empty encoder gets none.
    const std::vector<row> rows = {
        {"mp3", 1, "mp3\">\n" + numbers + "<mp3>\n<quality>4</quality><mode>5</mode></mp3>\n", calyxtone},
        {"mpeg", 2, "mpeg\">\n" + numbers + "<mpeg>\n</mpeg>\n", kbar},
        {"aacp", 3, "aacp\">\n" + numbers + "<aacp>\n</aacp>\n", kbar},
        // Stored text never becomes an element name.
        {"<b>x", 1, "&lt;b&gt;x\">\n" + numbers, calyxtone},
        {"", 0, "\">\n" + numbers, ""},
        {"aac", 4, "aac\">\n" + numbers + "<aac>\n</aac>\n", ""},
    };
    for (const row& r : rows)
    {
        // Text already in the string must survive, which shows that the function appends.
        std::string xml = "kept:";
        endpointToXML(record(r.encoder, r.protocol), xml);
        EXPECT_EQ(xml, "kept:<endpoint>\n<name>n</name>\n<encoder type=\"" + r.encoderPart + "</encoder>\n" +
                           "<network protocol=\"" + std::to_string(r.protocol) + "\">\n" + network +
                           r.networkPart + "</network>\n</endpoint>\n")
            << r.encoder;
        EXPECT_EQ(xml.find("secret"), std::string::npos) << r.encoder;
    }
}

TEST(EndpointToXML, TextsAreEscaped)
{
    // Protocol 2 is needed because the userid element appears only inside the kbar block.
    endpointRecord r = record("mp3", 2);
    r.name = "a&b";
    r.connection.serverip = "<ip>";
    r.connection.kbaruserid = "\"u'";
    std::string xml;
    endpointToXML(r, xml);
    EXPECT_NE(xml.find("<name>a&amp;b</name>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<ip>&lt;ip&gt;</ip>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<userid>&quot;u&apos;</userid>"), std::string::npos) << xml;
}

} // namespace
