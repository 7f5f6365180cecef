/*
 * An API request passes three gates here: its content type, its form data and its op parameter.
 * The first to fail sends its own error reply and ends the request; otherwise the handler found
 * for op answers, and its result is passed on.
 */
#include "admin/api/apiRequest.h"

#include "admin/api/apiForm.h"
#include "admin/api/apiOperations.h"
#include "admin/api/apiReply.h"
#include "admin/api/xmlText.h"
#include "runtime/text/stringUtil.h"

#include <vector>

bool acceptableApiContentType(const std::string& header)
{
    const std::vector<std::string> pieces = tokenize(toLower(header), ';');
    if (pieces.empty() || stripWhitespace(pieces[0]) != "application/x-www-form-urlencoded")
    {
        return false;
    }
    for (std::size_t i = 1; i < pieces.size(); ++i)
    {
        const std::vector<std::string> parts = tokenize(stripWhitespace(pieces[i]), '=');
        // Only a charset other than utf-8 is refused here; parameters with other names are
        // ignored. The header was lowercased above, so "UTF-8" matches.
        if (parts.size() == 2 && parts[0] == "charset" && parts[1] != "utf-8")
        {
            return false;
        }
    }
    return true;
}

bool handleAPIRequest(httpServer_RequestEntry& request, apiStatusSource& status)
{
    const std::string& contentType = request.getHeader("content-type");
    if (!acceptableApiContentType(contentType))
    {
        sendUnsupportedMediaType(request, contentType);
        return false;
    }
    apiParameters parameters;
    std::string badPiece;
    if (!parseApiForm(request.content().toStdString(), parameters, badPiece))
    {
        sendBadRequest(request, "badly formed POST data (" + badPiece + ")");
        return false;
    }
    const uniString::utf8 op = getParam(parameters, "op");
    const apiHandler handler = findApiHandler(op);
    if (handler == nullptr)
    {
        // sendBadSyntax inserts its text unchanged, so the op must be escaped here.
        sendBadSyntax(request, "Missing or unknown op parameter (" + xmlEscapeToStdString(op) + ")");
        return false;
    }
    return handler(parameters, request, status);
}
