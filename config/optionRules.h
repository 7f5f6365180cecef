#pragma once
// What a run-time change by name (the admin interface's setoptions) may
// bring to an option. The option table gives each row a value type; besides
// the stored types it knows two marker types that store like another one
// and narrow what the network may change:
//   optPath  a text that names a file or folder; changed only in the config
//            file, so that no request can point the daemon at another file
//   optPort  a TCP port, an int from 0 to 65535
// Threading: reentrant.

#include "config/optionText.h"
#include "runtime/text/uniString.h"

#include <cstdint>
#include <limits>

struct optPath;
struct optPort;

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
template <typename T> using optionStored = typename optionStoredType<T>::type;

template <typename T> constexpr optionRules integerRules()
{
    return optionRules{optionKind::integer, false, std::numeric_limits<T>::min(),
                       std::numeric_limits<T>::max()};
}

template <typename T> constexpr optionRules rulesFor();
template <> constexpr optionRules rulesFor<optText>()
{
    return optionRules{};
}
template <> constexpr optionRules rulesFor<optPath>()
{
    return optionRules{optionKind::text, true, 0, 0};
}
template <> constexpr optionRules rulesFor<bool>()
{
    return optionRules{optionKind::flag, false, 0, 0};
}
template <> constexpr optionRules rulesFor<double>()
{
    return optionRules{optionKind::real, false, 0, 0};
}
template <> constexpr optionRules rulesFor<int>()
{
    return integerRules<std::int32_t>();
}
template <> constexpr optionRules rulesFor<std::uint16_t>()
{
    return integerRules<std::uint16_t>();
}
template <> constexpr optionRules rulesFor<std::uint32_t>()
{
    return integerRules<std::uint32_t>();
}
template <> constexpr optionRules rulesFor<outProtocol>()
{
    return optionRules{optionKind::integer, false, 1, 3};
}
template <> constexpr optionRules rulesFor<optPort>()
{
    return optionRules{optionKind::integer, false, 0, 65535};
}

// Throws std::runtime_error naming the option when the value may not be set
// at run time: text that is not valid UTF-8, a flag other than 1 or 0, a
// number option whose text is not a number, an integer outside its range.
void checkRunTimeValue(const uniString::utf8& name, const optionRules& rules, const uniString::utf8& value);
