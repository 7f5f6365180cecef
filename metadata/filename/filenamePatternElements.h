#pragma once
// The compiled pieces of a file-name pattern. The name is matched from its
// end: each element searches the range [lo, k) of code points for its
// occurrence nearest the cursor k.
// Threading: owned by one filenameMetadata object.

#include "metadata/filename/filenameMetadata.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace filenamePattern
{

struct span
{
    std::size_t start;
    std::size_t end;
};

class element
{
public:
    virtual ~element() = default;

    // The base form takes the whole range; an empty range holds nothing.
    virtual std::optional<span> match(const uniString::utf32& name, std::size_t lo, std::size_t k);
    virtual void assign(const uniString::utf32&, span) {}
    virtual void store(filenameMetadata::tokenMap&) const {}
    // The element's text in error messages.
    virtual uniString::utf8 toString() const = 0;
    virtual void reset() {}
    virtual bool isOptional() const { return false; }
    virtual bool isFixedLength() const { return false; }
};

using elementList = std::vector<std::unique_ptr<element>>;

// %A, %G, %N, %R; with an empty frame id the wildcard *.
class stringSymbol final : public element
{
public:
    explicit stringSymbol(const std::string& frameId) : m_frameId(frameId) {}
    void assign(const uniString::utf32& name, span s) override;
    void store(filenameMetadata::tokenMap& tokens) const override;
    uniString::utf8 toString() const override;
    void reset() override { m_capture.clear(); }

private:
    uniString::utf8 m_frameId;
    uniString::utf32 m_capture;
};

// %Y: four consecutive digits.
class yearSymbol final : public element
{
public:
    std::optional<span> match(const uniString::utf32& name, std::size_t lo, std::size_t k) override;
    void assign(const uniString::utf32& name, span s) override;
    void store(filenameMetadata::tokenMap& tokens) const override;
    uniString::utf8 toString() const override { return "%YEAR"; }
    void reset() override { m_capture.clear(); }
    bool isFixedLength() const override { return true; }

private:
    uniString::utf32 m_capture;
};

// %#: a whole run of digits, matched and dropped.
class digitsSymbol final : public element
{
public:
    std::optional<span> match(const uniString::utf32& name, std::size_t lo, std::size_t k) override;
    uniString::utf8 toString() const override { return "%#"; }
};

class fixedText final : public element
{
public:
    explicit fixedText(const uniString::utf32& text) : m_text(text) {}
    std::optional<span> match(const uniString::utf32& name, std::size_t lo, std::size_t k) override;
    uniString::utf8 toString() const override { return uniString::toUTF8(m_text, false); }
    bool isFixedLength() const override { return true; }

private:
    uniString::utf32 m_text;
};

// [...]: children that match together or not at all.
class optionalSequence final : public element
{
public:
    elementList& children() { return m_children; }

    std::optional<span> match(const uniString::utf32& name, std::size_t lo, std::size_t k) override;
    void assign(const uniString::utf32& name, span s) override { match(name, s.start, s.end); }
    void store(filenameMetadata::tokenMap& tokens) const override;
    uniString::utf8 toString() const override;
    void reset() override;
    bool isOptional() const override { return true; }
    bool isFixedLength() const override;

private:
    elementList m_children;
};

} // namespace filenamePattern
