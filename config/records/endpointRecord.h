/*
 * Splits an endpoint into encoding and connection parts that config::getEndpoint fills and
 * config::setEndpoint writes back, so a new field has to be added to both of those, while the
 * defaulted comparisons pick it up by themselves.
 */
#pragma once
// One configured output stream, copied out of and into the endpoint slots of
// the configuration. A value type.

#include "config/options/optionText.h"
#include "runtime/text/uniString.h"

#include <cstdint>

struct endpointRecord
{
    struct encodingSettings
    {
        uniString::utf8 encoder;
        int bitrate = 0;
        int samplerate = 0;
        int channels = 0;
        int mp3quality = 0;
        int mp3mode = 0;

        bool operator==(const encodingSettings&) const = default;
    };

    struct connectionSettings
    {
        // Zero is none of the named protocols, so a fresh record names no protocol until one is
        // set.
        outProtocol outprotocol = outProtocol{0};
        uniString::utf8 serverip;
        std::uint16_t serverport = 0;
        uniString::utf8 password;
        int kbarstreamid = 0;
        uniString::utf8 kbaruserid;
        uniString::utf8 kbarauth;
        bool kbarradiometadata = false;
        bool kbarnewmetadata = false;

        bool operator==(const connectionSettings&) const = default;
    };

    uniString::utf8 name;
    encodingSettings encoding;
    connectionSettings connection;

    bool operator==(const endpointRecord&) const = default;
};
