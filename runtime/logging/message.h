#pragma once

#include "runtime/text/uniString.h"

#include <map>
#include <string>

namespace Zelk_logger
{

// One log message: a type code ('D', 'I', 'W', 'E', or the control codes 0
// stop and 1 rotate), the local time it was built and its fields (the text
// under "msg"). A value type; copies are independent.
class message
{
public:
    using fieldMap = std::map<uniString::utf8, uniString::utf8>;

    message(int type, const fieldMap& fields);

    // The type as a letter; the code 'M' reads as 'E'.
    char type() const { return m_type == 'M' ? 'E' : static_cast<char>(m_type); }
    int typeCode() const { return m_type; }
    const uniString::utf8& timeStamp() const { return m_timeStamp; }
    const fieldMap& fields() const { return m_fields; }

private:
    int m_type;
    uniString::utf8 m_timeStamp;
    fieldMap m_fields;
};

// The current local time as "%Y-%m-%d %H:%M:%S".
uniString::utf8 timeStamp();

// The line a sink writes: time, tab, type letter, then tab, key, ":" and value
// for every field with a non-empty key, then a newline.
std::string formatLine(const message& m);

} // namespace Zelk_logger

Zelk_logger::message makeErrorMessage(const uniString::utf8& text);
Zelk_logger::message makeWarningMessage(const uniString::utf8& text);
Zelk_logger::message makeInfoMessage(const uniString::utf8& text);
Zelk_logger::message makeDebugMessage(const uniString::utf8& text);
// Control messages for the logger thread: end it, or rotate every sink.
Zelk_logger::message makeLoggerStopMessage();
Zelk_logger::message makeLoggerRotateMessage();
