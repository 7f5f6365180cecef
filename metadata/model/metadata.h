#pragma once
// The tags of one piece of audio, keyed by ID3v2 frame id whatever the file
// format was. Entries under one key keep the order they were added in; the
// container owns its values, and a copy holds clones of them.
// Threading: no lock; one thread at a time. Copies cross threads, not
// references.

#include "runtime/text/uniString.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class metadata
{
public:
    class metaValue_base;
    template <typename T> class metaValue;
    using valuePtr = std::unique_ptr<metaValue_base>;

    metadata();
    // Copies and assignments add the encoder entry "TENC" when the result
    // has none.
    metadata(const metadata& other);
    metadata& operator=(const metadata& other);
    ~metadata();

    // Assigning a container to itself changes nothing.
    void assign(const metadata& other);
    void clear();

    // Adds one more entry under the key; a null value counts as absent.
    void set(const std::string& key, valuePtr value);
    // The first value under the key, null when there is none.
    const metaValue_base* findValue(const std::string& key) const;
    // Every non-null value under the key, in the order they were added.
    std::vector<const metaValue_base*> findValues(const std::string& key) const;
    bool hasKey(const std::string& key) const;
    // The display text of the first value under the key, or empty.
    uniString::utf8 valueText(const std::string& key) const;
    bool titleMissing() const;
    // The track gain of the first "TXXX" replay-gain user text, read as
    // atof reads it; gain is left alone when there is none.
    bool replayGain(double& gain) const;
    bool hasReplayGain() const;
    void eraseKey(const std::string& key);

    // The XML documents of the framed metadata messages 0x3901 and 0x3902.
    uniString::utf8 to3901Xml() const;
    uniString::utf8 to3902Xml(const uniString::utf8& extra) const;

    // The title that the file-name pattern gives, else the file name
    // without folders and extension. Logs a failing pattern, never throws.
    static uniString::utf8 fromFilename(const uniString::utf8& fileName, const uniString::utf8& pattern);

private:
    std::multimap<std::string, valuePtr> m_values;
};
