#pragma once
// Names the source that produced some audio or metadata: the playlist, a
// DJ (by login name), the sound card, the relay, or none. A value type that
// orders by kind, then name, so that it can key a map.

#include "runtime/uniString.h"

struct sourceDescriptor
{
    enum kindCode : int
    {
        file = 0,
        dj = 1,
        capture = 2,
        relay = 3,
        none = 4,
    };

    int kind = none;
    uniString::utf8 name;

    bool operator==(const sourceDescriptor& other) const { return kind == other.kind && name == other.name; }
    bool operator!=(const sourceDescriptor& other) const { return !(*this == other); }
    bool operator<(const sourceDescriptor& other) const
    {
        return kind != other.kind ? kind < other.kind : name < other.name;
    }
};

inline sourceDescriptor sourceDescriptor_file()
{
    return {sourceDescriptor::file, {}};
}
inline sourceDescriptor sourceDescriptor_dj(const uniString::utf8& name)
{
    return {sourceDescriptor::dj, name};
}
inline sourceDescriptor sourceDescriptor_capture()
{
    return {sourceDescriptor::capture, {}};
}
inline sourceDescriptor sourceDescriptor_relay()
{
    return {sourceDescriptor::relay, {}};
}
inline sourceDescriptor sourceDescriptor_none()
{
    return {};
}
