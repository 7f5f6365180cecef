// Feeds arbitrary bytes to the HTTP request parser, in pieces whose size the
// first byte chooses, as a connection would receive them.
#include "net/http/httpRequestParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned control = data[0];
    ++data;
    --size;
    // Small bounds half the time, so that the limit paths are reached too.
    const httpRequestLimits limits =
        (control & 1) != 0 ? httpRequestLimits{256, 8, 512} : httpRequestLimits{};
    const std::size_t piece = 1 + (control >> 1);
    httpRequestParser parser(limits);
    httpRequestData request;
    try
    {
        for (std::size_t at = 0; at < size; at += piece)
        {
            const std::size_t n = size - at < piece ? size - at : piece;
            parser.append(reinterpret_cast<const char*>(data) + at, n);
            while (parser.advance(request))
            {
            }
            if (parser.current() == httpRequestParser::stage::complete ||
                parser.current() == httpRequestParser::stage::tooLarge)
                break;
        }
        if ((control & 0x80) != 0)
        {
            parser.setPeerClosed();
            while (parser.advance(request))
            {
            }
        }
    }
    catch (const std::runtime_error&)
    {
        return 0;
    }
    if (parser.parseOffset() > size)
        std::abort();
    if (parser.current() == httpRequestParser::stage::complete)
    {
        if (request.path.empty() || request.path[0] != '/' || request.path.find('?') != std::string::npos)
            std::abort();
        if (request.headers.size() > limits.maxHeaderCount)
            std::abort();
    }
    return 0;
}
