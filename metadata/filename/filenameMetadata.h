#pragma once
// Takes title, artist, album, genre and year from a file name by a pattern
// such as "*/%N.*": %N title, %R artist, %A album, %G genre, %Y a year of
// four digits, %# a run of digits (not stored), * anything, %% a "%",
// [...] an optional part; other text must appear as it stands. Captured
// texts land in a token map keyed by frame id.
// Threading: one object per conversion, used by one thread.

#include "runtime/text/uniString.h"

#include <cstddef>
#include <map>
#include <memory>

class filenameMetadata
{
public:
    using tokenMap = std::map<uniString::utf8, uniString::utf8>;

    filenameMetadata();
    ~filenameMetadata();
    filenameMetadata(filenameMetadata&&) noexcept;
    filenameMetadata& operator=(filenameMetadata&&) noexcept;

    // Throws std::runtime_error for a pattern that cannot be compiled.
    void setPattern(const uniString::utf8& pattern);
    // Matches the name from its end; on success refills the token map.
    // Throws std::runtime_error naming where the match failed; the map then
    // stays as it was.
    void parse(const uniString::utf8& name);

    tokenMap& getTokens();
    std::size_t countTokens() const;
    // Inserts an empty value for a missing key.
    uniString::utf8& operator[](const uniString::utf8& key);
    void deleteToken(const uniString::utf8& key);

private:
    class impl;

    // Throws std::logic_error on a moved-from object.
    impl& implementation(const char* operation) const;

    std::unique_ptr<impl> m_impl;
};
