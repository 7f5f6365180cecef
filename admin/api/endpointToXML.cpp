/*
 * Appends one endpoint to a reply as nested XML: the name, the encoder settings, then the network
 * part. Texts are escaped on the way in, while element names are literals or the name of a known
 * encoder. The protocol number decides which extra block the network part holds.
 */
#include "admin/api/endpointToXML.h"

#include "admin/api/xmlText.h"
#include "broadcast/encoders/encoderFactory.h"

void endpointToXML(const endpointRecord& record, std::string& reply)
{
    const auto& e = record.encoding;
    const auto& c = record.connection;
    const int protocol = static_cast<int>(c.outprotocol);
    reply += "<endpoint>\n" + xmlTag("name", record.name) + "\n";
    reply += "<encoder type=\"" + xmlEscapeToStdString(e.encoder) + "\">\n";
    reply +=
        xmlTag("bitrate", e.bitrate) + xmlTag("samplerate", e.samplerate) + xmlTag("channels", e.channels);
    // The inner element is named after the encoder only for the encoders the
    // program knows, so that no stored text becomes an element name.
    if (knownEncoderType(e.encoder))
    {
        const std::string inner = e.encoder.toStdString();
        reply += "<" + inner + ">\n";
        if (inner == "mp3")
        {
            reply += xmlTag("quality", e.mp3quality) + xmlTag("mode", e.mp3mode);
        }
        reply += "</" + inner + ">\n";
    }
    reply += "</encoder>\n";
    reply += "<network protocol=\"" + tos(protocol) + "\">\n";
    reply += xmlTag("ip", c.serverip) + xmlTag("port", static_cast<int>(c.serverport));
    // Protocol 1 gets an empty element as its marker, 2 and 3 share one block, and any other
    // number leaves just ip and port. The two metadata flags come out as 1 or 0.
    if (protocol == 1)
    {
        reply += "<calyxtone>\n</calyxtone>\n";
    }
    else if (protocol == 2 || protocol == 3)
    {
        reply += "<kbar>\n" + xmlTag("streamid", c.kbarstreamid) + xmlTag("userid", c.kbaruserid) +
                 xmlTag("radiometadata", c.kbarradiometadata) + xmlTag("newmetadata", c.kbarnewmetadata) +
                 "</kbar>\n";
    }
    reply += "</network>\n</endpoint>\n";
}
