/*
 * Splits address and pattern at the dots and compares them piece by piece. The piece counts are
 * checked first, so a malformed text throws instead of counting as a mismatch.
 */
#include "net/http/addressPattern.h"

#include "runtime/text/stringUtil.h"

#include <stdexcept>
#include <vector>

bool addressMatchesPattern(const std::string& address, const std::string& pattern)
{
    const std::vector<std::string> pieces = tokenize<std::string>(address, '.');
    if (pieces.size() != 4)
    {
        throw std::runtime_error("Bad address format being tested against white or black list.");
    }
    const std::vector<std::string> patternPieces = tokenize<std::string>(pattern, '.');
    if (patternPieces.size() != 4)
    {
        throw std::runtime_error("Bad address format in white or black list.");
    }
    for (std::size_t i = 0; i < 4; ++i)
    {
        if (patternPieces[i] != "*" && patternPieces[i] != pieces[i])
        {
            return false;
        }
    }
    return true;
}
