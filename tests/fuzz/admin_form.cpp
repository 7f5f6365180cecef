// Feeds arbitrary bytes to the API's form parser and content-type check.
#include "admin/api/apiForm.h"
#include "admin/api/apiRequest.h"
#include "runtime/text/urlUtil.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    acceptableApiContentType(text);

    apiParameters parameters;
    std::string bad;
    if (!parseApiForm(text, parameters, bad))
    {
        // A repeated name is named decoded, as the first of its pieces was
        // taken; any other refusal names a piece the client sent.
        const std::string repeated = "repeated parameter ";
        const bool namedRepeat = bad.rfind(repeated, 0) == 0 &&
                                 parameters.count(uniString::utf8(bad.substr(repeated.size()))) != 0;
        if (!namedRepeat && (bad.empty() || text.find(bad) == std::string::npos))
            std::abort();
        return 0;
    }
    // Encoding the parameters again gives back the same map.
    std::string again;
    for (const auto& [name, value] : parameters)
    {
        if (name.empty())
            return 0;
        again += urlUtil::escape(name) + "=" + urlUtil::escape(value) + "&";
    }
    apiParameters reparsed;
    if (!parseApiForm(again, reparsed, bad) || reparsed != parameters)
        std::abort();
    return 0;
}
