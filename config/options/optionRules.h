#pragma once
// What a run-time change by name (the admin interface's setoptions) may
// bring to an option, and what a config-file line may: the same rules hold
// for both. The option table gives each row a value type; besides the stored
// types it knows marker types that store like another one and narrow what
// the option takes:
//   optPath     a text that names a file or folder; changed only in the
//               config file, so that no request can point the daemon at
//               another file
//   optPort     a TCP port the daemon listens on, an int from 0 to 65535
//   optDjPort   a listening port that takes the next port too (the DJ
//               receiver listens on it + 1), an int from 0 to 65534
//   optFlag     an int that is a switch, 1 or 0
//   optRange<L, H>  an int from L to H; named forms below (optCount from
//               0 up, optPositive from 1 up, ...), since the table's macro
//               arguments cannot hold a comma
// Threading: reentrant.

#include "config/options/optionText.h"
#include "runtime/text/uniString.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

struct optPath;
struct optPort;
struct optDjPort;
struct optFlag;
template <std::int32_t Lowest, std::int32_t Highest> struct optRange
{
    static constexpr std::int32_t lowest = Lowest;
    static constexpr std::int32_t highest = Highest;
};
using optCount = optRange<0, std::numeric_limits<std::int32_t>::max()>;
using optPositive = optRange<1, std::numeric_limits<std::int32_t>::max()>;
using optChannels = optRange<1, 2>;
using optMp3Quality = optRange<0, 9>;
using optMp3Mode = optRange<0, 3>;

enum class optionKind
{
    text,
    flag,
    integer,
    real,
};

struct optionRules
{
    optionKind kind = optionKind::text;
    // Changed only in the config file (refused by setOption).
    bool fileOnly = false;
    // The range of an integer option, both ends included.
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    // How many ports from the value on the daemon listens on: 0 for an
    // option that is no listening port of its own, else 1 or 2. No two of
    // the daemon's listening ports may share a number (0 is none: off, or
    // chosen by the system).
    int portsTaken = 0;
};

template <typename T> struct isOptRange : std::false_type
{
};
template <std::int32_t Lowest, std::int32_t Highest>
struct isOptRange<optRange<Lowest, Highest>> : std::true_type
{
};

// The type an option of table type T is stored as.
template <typename T>
using optionStored = std::conditional_t<
    std::is_same_v<T, optPath>, optText,
    std::conditional_t<std::is_same_v<T, optPort> || std::is_same_v<T, optDjPort> ||
                           std::is_same_v<T, optFlag> || isOptRange<T>::value,
                       int, T>>;

template <typename T> constexpr optionRules integerRules()
{
    return optionRules{optionKind::integer, false, std::numeric_limits<T>::min(),
                       std::numeric_limits<T>::max(), 0};
}

// The rules of an option of table type T.
template <typename T> constexpr optionRules rulesFor()
{
    if constexpr (std::is_same_v<T, optText>)
        return optionRules{};
    else if constexpr (std::is_same_v<T, optPath>)
        return optionRules{optionKind::text, true, 0, 0, 0};
    else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, optFlag>)
        return optionRules{optionKind::flag, false, 0, 1, 0};
    else if constexpr (std::is_same_v<T, double>)
        return optionRules{optionKind::real, false, 0, 0, 0};
    else if constexpr (std::is_same_v<T, outProtocol>)
        return optionRules{optionKind::integer, false, 1, 3, 0};
    else if constexpr (std::is_same_v<T, optPort>)
        return optionRules{optionKind::integer, false, 0, 65535, 1};
    else if constexpr (std::is_same_v<T, optDjPort>)
        return optionRules{optionKind::integer, false, 0, 65534, 2};
    else if constexpr (isOptRange<T>::value)
        return optionRules{optionKind::integer, false, T::lowest, T::highest, 0};
    else
        return integerRules<T>();
}

// Why the value does not fit the rules (text that is not valid UTF-8, a flag
// other than 1 or 0, a number option whose text is not a number, an integer
// outside its range), as "it must ..."; empty when it fits.
std::string valueProblem(const optionRules& rules, const uniString::utf8& value);

// For a value valueProblem turns down: the number its text begins with, read
// as far as it goes the way config files have always been read (white space
// skipped, a sign and decimal digits; for a real option also a fraction and an
// exponent), as the text to store, when that number fits the rules. Empty
// when the text does not begin with a number or the number lies outside the
// rules. A flag takes every text: "1" when it begins with a whole number other
// than 0 (2, -1, 3abc), else "0" (yes, true, on, the empty text). Only the
// config file reads this way, so that stored files keep their meaning;
// run-time changes stay strict.
std::optional<uniString::utf8> leadingValue(const optionRules& rules, const uniString::utf8& value);

// valueProblem, or when the value fits the rules but would not come back
// from the config file as the line `lineName`=value (the option's name, with
// an instance for a numbered one): "it holds a line break or NUL byte, or is
// longer than a config line"; empty when it can be stored.
std::string storedValueProblem(const uniString::utf8& lineName, const optionRules& rules,
                               const uniString::utf8& value);

