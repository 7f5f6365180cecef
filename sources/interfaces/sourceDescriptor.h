#pragma once

#include "runtime/text/uniString.h"

// Names the source that produced some audio or metadata: a playlist file,
// a DJ (with its login name), the sound card, the relay, or none. Orders by
// kind, then name, so that it can key an ordered map.
// Threading: a value.
struct sourceDescriptor
{
    enum : int
    {
        file = 0,
        dj = 1,
        capture = 2,
        relay = 3,
        none = 4
    };

    int kind = none;
    uniString::utf8 name;

    friend bool operator==(const sourceDescriptor& a, const sourceDescriptor& b)
    {
        return a.kind == b.kind && a.name == b.name;
    }
    friend bool operator!=(const sourceDescriptor& a, const sourceDescriptor& b) { return !(a == b); }
    friend bool operator<(const sourceDescriptor& a, const sourceDescriptor& b)
    {
        if (a.kind != b.kind)
        {
            return a.kind < b.kind;
        }
        return a.name < b.name;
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
    return {sourceDescriptor::none, {}};
}
