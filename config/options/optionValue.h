#pragma once
// The values of one option: element 0 for a single-value option, element N
// for instance N of a numbered one; an empty vector means "not set" and every
// position beyond the vector reads as the default.
// Threading: callers serialise access (see config).

#include "config/options/optionStorage.h"
#include "config/options/optionText.h"

#include <cstddef>
#include <utility>
#include <vector>

template <typename T> class optionValue final : public optionStorage
{
public:
    optionValue(T defaultValue, bool multi)
        : m_tableDefault(defaultValue), m_default(std::move(defaultValue)), m_multi(multi)
    {
    }

    T fetchByPos(std::size_t pos) const { return pos < m_values.size() ? m_values[pos] : m_default; }

    // Grows the vector with the default until the position exists.
    void setByPos(std::size_t pos, const T& value)
    {
        if (!m_multi)
        {
            pos = 0;
        }
        while (m_values.size() <= pos)
        {
            m_values.push_back(m_default);
            m_given.push_back(false);
        }
        m_values[pos] = value;
        m_given[pos] = true;
    }

    // The position reads as the default again and counts as not given.
    void resetToDefault(std::size_t pos)
    {
        if (!m_multi)
        {
            pos = 0;
        }
        if (pos < m_values.size())
        {
            m_values[pos] = m_default;
            m_given[pos] = false;
        }
    }

    // True once a value is stored (at any position).
    bool hasValue() const { return !m_values.empty(); }
    // True when the position was stored, not filled with the default on growth.
    bool isGiven(std::size_t pos) const override
    {
        if (!m_multi)
        {
            pos = 0;
        }
        return pos < m_given.size() && m_given[pos];
    }
    // Drops the last position.
    void removeLast()
    {
        if (!m_values.empty())
        {
            m_values.pop_back();
            m_given.pop_back();
        }
    }

    const T& defaultValue() const { return m_default; }

    void assign(std::size_t index, const uniString::utf8& text) override
    {
        setByPos(index, optionFromText<T>(text));
    }

    uniString::utf8 toString(std::size_t index) const override
    {
        return optionToText(fetchByPos(m_multi ? index : 0));
    }

    std::size_t count() const override { return m_multi ? m_values.size() : 1; }
    bool isMulti() const override { return m_multi; }
    uniString::utf8 defaultToString() const override { return optionToText(m_default); }
    uniString::utf8 tableDefaultToString() const override { return optionToText(m_tableDefault); }
    void clear() override
    {
        m_values.clear();
        m_given.clear();
    }
    void setDefaultFromText(const uniString::utf8& text) override { m_default = optionFromText<T>(text); }

private:
    std::vector<T> m_values;
    std::vector<bool> m_given;
    T m_tableDefault;
    T m_default;
    bool m_multi;
};
