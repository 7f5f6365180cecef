/*
 * Stores, copies and looks up tag values in a multimap that owns them. Copy construction and
 * assignment both go through assign, which clones each value and then makes sure an encoder entry
 * exists. Lookups hand out plain pointers into the map, valid only until the entry is erased, the
 * container is cleared or assigned to, or it is destroyed.
 */
#include "metadata/model/metadata.h"

#include "config/access/version.h"
#include "metadata/model/frameIds.h"
#include "metadata/model/metaValue.h"

#include <cstdlib>

namespace
{

const std::string& encoderKey()
{
    static const std::string key("TENC");
    return key;
}

metadata::valuePtr encoderValue()
{
    const uniString::utf8 text = "Zandrovia PLIX/posix(bsd) v" + getVersionString();
    return std::make_unique<metadata::metaValue<ID3V2::fieldList>>(ID3V2::fieldList{text});
}

// Only the all-lower and all-upper spellings match; mixed case does not.
bool isReplayGainDescription(const uniString::utf8& description)
{
    return description == "replaygain_track_gain" || description == "REPLAYGAIN_TRACK_GAIN";
}

} // namespace

metadata::metadata() = default;

metadata::metadata(const metadata& other)
{
    assign(other);
}

metadata& metadata::operator=(const metadata& other)
{
    assign(other);
    return *this;
}

// Defined here because unique_ptr needs the complete metaValue_base to delete the values.
metadata::~metadata() = default;

void metadata::assign(const metadata& other)
{
    // Without this test, clear would empty the source before it is copied.
    if (&other == this)
        return;
    clear();
    for (const auto& [key, value] : other.m_values)
        if (value)
            set(key, value->clone());
    // Comes after the copying, so an encoder entry from the source wins over the default.
    if (!hasKey(encoderKey()))
        set(encoderKey(), encoderValue());
}

void metadata::clear()
{
    m_values.clear();
}

void metadata::set(const std::string& key, valuePtr value)
{
    // emplace puts the entry behind those with an equal key, which gives findValues its order.
    m_values.emplace(key, std::move(value));
}

const metadata::metaValue_base* metadata::findValue(const std::string& key) const
{
    const auto found = m_values.find(key);
    return found == m_values.end() ? nullptr : found->second.get();
}

std::vector<const metadata::metaValue_base*> metadata::findValues(const std::string& key) const
{
    std::vector<const metaValue_base*> values;
    const auto [first, last] = m_values.equal_range(key);
    for (auto entry = first; entry != last; ++entry)
        if (entry->second)
            values.push_back(entry->second.get());
    return values;
}

bool metadata::hasKey(const std::string& key) const
{
    return m_values.find(key) != m_values.end();
}

uniString::utf8 metadata::valueText(const std::string& key) const
{
    return metaValueText(findValue(key));
}

bool metadata::titleMissing() const
{
    return !hasKey(ID3V2::TIT2());
}

bool metadata::replayGain(double& gain) const
{
    for (const metaValue_base* value : findValues(ID3V2::TXXX()))
    {
        // The key does not fix the value's type, so an entry of another type is passed over.
        const auto* userText = dynamic_cast<const metaValue<ID3V2::userText_t>*>(value);
        if (userText == nullptr || !isReplayGainDescription(userText->value().description))
            continue;
        // atof stops at the first character that does not fit: "-6.5 dB" gives -6.5. A text
        // without a leading number gives 0 and still counts as found.
        gain = std::atof(userText->value().value.toStdString().c_str());
        return true;
    }
    return false;
}

bool metadata::hasReplayGain() const
{
    double scratch = 0.0;
    return replayGain(scratch);
}

void metadata::eraseKey(const std::string& key)
{
    m_values.erase(key);
}
