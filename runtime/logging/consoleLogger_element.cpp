#include "runtime/logging/consoleLogger_element.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace Zelk_logger
{

consoleLogger_element::~consoleLogger_element()
{
    // The descriptors belong to the process, not to this sink.
    m_stdout = -1;
    m_stderr = -1;
}

namespace
{

// The operation that failed leads, as in every earlier version's log; the
// reason follows it.
const std::string consoleFailure =
    "virtual void Zelk_logger::consoleLogger_element::log(const Zelk_logger::message&) Error writing to console";

} // namespace

void consoleLogger_element::log(const message& m)
{
    const int fd = m.typeCode() == 'E' ? m_stderr : m_stdout;
    const std::string line = formatLine(m);
    if (fd == -1)
    {
        throw std::runtime_error(consoleFailure + ": no descriptor");
    }
    if (::write(fd, line.data(), line.size()) < 0)
    {
        // Standard output may be a file on a disk that filled up.
        throw std::runtime_error(consoleFailure + ": " + std::strerror(errno));
    }
}

} // namespace Zelk_logger
