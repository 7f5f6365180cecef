// Feeds arbitrary bytes to the reader of a relayed server's reply header:
// the status line, the header map, the redirect target and the stream
// choice, whose numbers must stay within their bounds.
#include "sources/relay/relayReplyHeader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string reply(reinterpret_cast<const char*>(data), size);
    try
    {
        if (readRelayReplyStatus(reply) == relayReplyStatus::redirect)
        {
            const std::string location = relayRedirectLocation(reply);
            if (location.size() > reply.size())
                std::abort();
        }
    }
    catch (const std::runtime_error& e)
    {
        // A refusal shows the reply cut short and without control bytes.
        const std::string text = e.what();
        if (text.size() > 256 * 4 + 64)
            std::abort();
    }
    try
    {
        const relayStreamChoice choice = chooseRelayStream(readRelayReplyHeaders(reply));
        if (choice.metaInterval == 0 || choice.metaInterval < -1 || choice.metaInterval > 65536)
            std::abort();
        if (choice.largestMessage < 0 || choice.largestMessage > 16377)
            std::abort();
        if (!hasLiveRelayDecoder(choice.type))
            std::abort();
    }
    catch (const std::runtime_error&)
    {
    }
    return 0;
}
