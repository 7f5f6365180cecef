#include "sources/relay/serverText.h"

#include "runtime/text/logSafeText.h"

std::string printableServerText(const std::string& text)
{
    return logSafeText(text);
}
