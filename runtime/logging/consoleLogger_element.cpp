#include "runtime/logging/consoleLogger_element.h"

#include <stdexcept>
#include <unistd.h>

namespace Zelk_logger
{

consoleLogger_element::~consoleLogger_element()
{
    // The descriptors belong to the process, not to this sink.
    m_stdout = -1;
    m_stderr = -1;
}

void consoleLogger_element::log(const message& m)
{
    const int fd = m.typeCode() == 'E' ? m_stderr : m_stdout;
    const std::string line = formatLine(m);
    if (fd == -1 || ::write(fd, line.data(), line.size()) < 0)
    {
        throw std::runtime_error(
            "virtual void Zelk_logger::consoleLogger_element::log(const Zelk_logger::message&)"
            " Error writing to console");
    }
}

} // namespace Zelk_logger
