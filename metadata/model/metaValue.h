#pragma once
// One metadata item: a typed value parsed from the field texts it keeps.
// Cloning parses those texts again, so a clone never shares anything.
// Threading: immutable after construction; any thread may read it.

#include "metadata/model/id3v2Genre.h"
#include "metadata/model/id3v2Timestamp.h"
#include "metadata/model/id3v2Values.h"
#include "metadata/model/metadata.h"
#include "metadata/model/xmlElements.h"

#include <memory>
#include <string>
#include <vector>

class metadata::metaValue_base
{
public:
    virtual ~metaValue_base() = default;

    virtual std::unique_ptr<metaValue_base> clone() const = 0;
    // A new value of this value's type built from fields; this value only
    // chooses the type.
    virtual std::unique_ptr<metaValue_base> create(const std::vector<uniString::utf8>& fields) const = 0;
    // The XML of the value's type with its attributes; possibly empty.
    virtual uniString::utf8 toXMLBody(const std::string& name) const = 0;
    // One element holding the escaped display text.
    virtual uniString::utf8 toXML(const std::string& name) const = 0;
    virtual uniString::utf8 toString() const = 0;

protected:
    metaValue_base() = default;
    metaValue_base(const metaValue_base&) = default;
    metaValue_base& operator=(const metaValue_base&) = default;
};

namespace ID3V2
{

template <typename T> uniString::utf8 toString(const T& value)
{
    return value.toString();
}

template <typename T> uniString::utf8 toXMLBody(const T& value, const uniString::utf8& name)
{
    return value.toXMLBody(name);
}

} // namespace ID3V2

template <typename T> class metadata::metaValue final : public metadata::metaValue_base
{
public:
    metaValue() = default;
    // Throws what parsing the fields throws; no value exists then.
    explicit metaValue(const std::vector<uniString::utf8>& fields) : m_fields(fields)
    {
        ID3V2::fromStringList(m_fields, m_value);
    }

    std::unique_ptr<metaValue_base> clone() const override { return std::make_unique<metaValue>(m_fields); }
    std::unique_ptr<metaValue_base> create(const std::vector<uniString::utf8>& fields) const override
    {
        return std::make_unique<metaValue>(fields);
    }
    uniString::utf8 toXMLBody(const std::string& name) const override
    {
        return ID3V2::toXMLBody(m_value, uniString::utf8(name));
    }
    uniString::utf8 toXML(const std::string& name) const override
    {
        return xmlElements::element(uniString::utf8(name), toString());
    }
    uniString::utf8 toString() const override { return ID3V2::toString(m_value); }

    const T& value() const { return m_value; }
    const std::vector<uniString::utf8>& fields() const { return m_fields; }

private:
    T m_value{};
    std::vector<uniString::utf8> m_fields;
};

// The forms of a value that may be null: empty text for null.
uniString::utf8 metaValueText(const metadata::metaValue_base* value);
uniString::utf8 metaValueXmlBody(const std::string& name, const metadata::metaValue_base* value);
uniString::utf8 metaValueXml(const std::string& name, const metadata::metaValue_base* value);
