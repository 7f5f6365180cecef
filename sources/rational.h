#pragma once

#include <cstdint>

// An exact fraction that is never reduced: sums of fractions with the same
// denominator keep it, so a position stepped by a fixed ratio never drifts.
struct rational
{
    std::int64_t numerator = 0;
    std::int64_t denominator = 1;

    static rational of(std::int64_t value) { return {value, 1}; }

    rational dividedBy(std::int64_t divisor) const { return {numerator, denominator * divisor}; }

    rational& operator+=(const rational& other)
    {
        if (denominator == other.denominator)
        {
            numerator += other.numerator;
        }
        else
        {
            numerator = numerator * other.denominator + other.numerator * denominator;
            denominator *= other.denominator;
        }
        return *this;
    }

    rational operator-(std::int64_t value) const
    {
        rational r = *this;
        r.numerator -= value * denominator;
        return r;
    }

    // Truncates towards zero.
    std::int64_t integerPart() const { return numerator / denominator; }
    double value() const { return double(numerator) / double(denominator); }
};
