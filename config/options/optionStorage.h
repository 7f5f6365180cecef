#pragma once
// The type-blind face of one option's values, through which the parsers, the
// writer and the access by name reach an option without knowing its type.
// Threading: callers serialise access (see config).

#include "runtime/text/uniString.h"

#include <cstddef>

class optionStorage
{
public:
    virtual ~optionStorage() = default;

    // Converts the text and stores it at the index (ignored for a
    // single-value option).
    virtual void assign(std::size_t index, const uniString::utf8& text) = 0;
    // Text of the value at the index, or of the default when not set.
    virtual uniString::utf8 toString(std::size_t index) const = 0;
    // 1 for a single-value option, else the number of stored positions.
    virtual std::size_t count() const = 0;
    // True when the position was set (by the file, an include or a run-time
    // change), not filled in with the default.
    virtual bool isGiven(std::size_t index) const = 0;
    virtual bool isMulti() const = 0;
    virtual uniString::utf8 defaultToString() const = 0;
    // The default the option table gives, whatever setDefaultFromText has
    // made of it since.
    virtual uniString::utf8 tableDefaultToString() const = 0;
    // Back to "not set".
    virtual void clear() = 0;
    // Replaces the default (the installation's secret defaults; a daemon's path
    // defaults read against the folder it was started in).
    virtual void setDefaultFromText(const uniString::utf8& text) = 0;
};
