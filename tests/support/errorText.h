#pragma once
// The what() of the std::exception a call throws, or empty when it throws
// none: compares exact error texts in tests.

#include <exception>
#include <string>

namespace testSupport
{

template <class F> std::string errorText(F f)
{
    try
    {
        f();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "";
}

} // namespace testSupport
