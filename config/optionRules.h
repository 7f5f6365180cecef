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

#include "config/optionText.h"
#include "runtime/text/uniString.h"

#include <cstdint>
#include <limits>
#include <string>

struct optPath;
struct optPort;
struct optDjPort;
struct optFlag;
template <std::int32_t Lowest, std::int32_t Highest> struct optRange;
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

// The type an option of table type T is stored as.
template <typename T> struct optionStoredType
{
    using type = T;
};
template <> struct optionStoredType<optPath>
{
    using type = optText;
};
template <> struct optionStoredType<optPort>
{
    using type = int;
};
template <> struct optionStoredType<optDjPort>
{
    using type = int;
};
template <> struct optionStoredType<optFlag>
{
    using type = int;
};
template <std::int32_t Lowest, std::int32_t Highest> struct optionStoredType<optRange<Lowest, Highest>>
{
    using type = int;
};
template <typename T> using optionStored = typename optionStoredType<T>::type;

template <typename T> constexpr optionRules integerRules()
{
    return optionRules{optionKind::integer, false, std::numeric_limits<T>::min(),
                       std::numeric_limits<T>::max(), 0};
}

template <typename T> struct optionRulesOf;
template <typename T> constexpr optionRules rulesFor()
{
    return optionRulesOf<T>::rules();
}
template <> struct optionRulesOf<optText>
{
    static constexpr optionRules rules()
    {
        return optionRules{};
    }
};
template <> struct optionRulesOf<optPath>
{
    static constexpr optionRules rules()
    {
        return optionRules{optionKind::text, true, 0, 0, 0};
    }
};
template <> struct optionRulesOf<bool>
{
    static constexpr optionRules rules()
    {
        return optionRules{optionKind::flag, false, 0, 0, 0};
    }
};
template <> struct optionRulesOf<double>
{
    static constexpr optionRules rules()
    {
        return optionRules{optionKind::real, false, 0, 0, 0};
    }
};
template <> struct optionRulesOf<int>
{
    static constexpr optionRules rules()
    {
        return integerRules<std::int32_t>();
    }
};
template <> struct optionRulesOf<std::uint16_t>
{
    static constexpr optionRules rules()
    {
        return integerRules<std::uint16_t>();
    }
};
template <> struct optionRulesOf<std::uint32_t>
{
    static constexpr optionRules rules()
    {
        return integerRules<std::uint32_t>();
    }
};
template <> struct optionRulesOf<outProtocol>
{
    static constexpr optionRules rules()
    {
        return optionRules{optionKind::integer, false, 1, 3, 0};
    }
};
template <> struct optionRulesOf<optPort>
{
    static constexpr optionRules rules()
    {
        return optionRules{optionKind::integer, false, 0, 65535, 1};
    }
};
template <> struct optionRulesOf<optDjPort>
{
    static constexpr optionRules rules()
    {
        return optionRules{optionKind::integer, false, 0, 65534, 2};
    }
};
template <> struct optionRulesOf<optFlag>
{
    static constexpr optionRules rules()
    {
        return optionRules{optionKind::flag, false, 0, 1, 0};
    }
};
template <std::int32_t Lowest, std::int32_t Highest> struct optionRulesOf<optRange<Lowest, Highest>>
{
    static constexpr optionRules rules()
    {
        return optionRules{optionKind::integer, false, Lowest, Highest, 0};
    }
};

// Why the value does not fit the rules (text that is not valid UTF-8, a flag
// other than 1 or 0, a number option whose text is not a number, an integer
// outside its range), as "it must ..."; empty when it fits.
std::string valueProblem(const optionRules& rules, const uniString::utf8& value);

// Throws std::runtime_error "The value for option " + name + " is refused: "
// + the problem when there is one.
void checkRunTimeValue(const uniString::utf8& name, const optionRules& rules, const uniString::utf8& value);
