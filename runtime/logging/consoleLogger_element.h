#pragma once

#include "runtime/logging/logger.h"

namespace Zelk_logger
{

// Writes 'E' lines to standard error and every other line to standard output.
// Threading: logger thread only.
class consoleLogger_element : public element
{
public:
    explicit consoleLogger_element(const uniString::utf8& name) : m_name(name) {}
    ~consoleLogger_element() override;

    void log(const message& m) override;

private:
    int m_stdout = 1;
    int m_stderr = 2;
    uniString::utf8 m_name;
};

} // namespace Zelk_logger
