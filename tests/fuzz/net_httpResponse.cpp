// Feeds arbitrary bytes, in pieces the input chooses, to the HTTP client's
// response parser; a response it completes stays within its bounds.
#include "net/httpClient/httpClientResponseParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    refPtr<httpClient_RequestResponseEntry> response(new httpClient_RequestResponseEntry());
    httpClientResponseParser parser;
    parser.start(response);
    const std::size_t piece = data[0] % 17 + 1;
    try
    {
        for (std::size_t at = 1; at < size; at += piece)
        {
            const std::size_t n = std::min(piece, size - at);
            parser.append(reinterpret_cast<const char*>(data) + at, n);
            if (parser.advance(false) == httpClientResponseParser::phase::complete)
                break;
        }
        parser.advance(true);
    }
    catch (const std::runtime_error&)
    {
    }
    if (response->body.size() > size)
        std::abort();
    return 0;
}
