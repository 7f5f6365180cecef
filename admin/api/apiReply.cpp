#include "admin/api/apiReply.h"

#include "admin/api/xmlText.h"
#include "config/access/config.h"
#include "config/access/restartPending.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/stringUtil.h"

namespace
{

void sendHtmlError(httpServer_RequestEntry& request, const std::string& status, const std::string& title,
                   const std::string& detail)
{
    const std::string body = "<html><head><title>" + title + "</title></head><body>" + title + "<p>" +
                             validXmlText(xmlEscapeToStdString(detail)) + "</body></html>";
    request.responseText() = "HTTP/1.1 " + status +
                             "\r\nContent-Type: text/html\r\nContent-Length: " + tos(body.size()) +
                             "\r\n\r\n" + body;
    request.responseReady();
}

} // namespace

apiReply::apiReply(const uniString::utf8& seq)
    : m_text(xmlDeclaration() + "<response seq=\"" + xmlEscapeToStdString(seq) + "\">\n")
{
}

void apiReply::restartMarker()
{
    if (restartPendingFlag)
    {
        m_text += "<restart>1</restart>\n";
    }
}

void apiReply::error(const std::string& what)
{
    // The reply is UTF-8: a text's characters go in as they are, escaped
    // once for markup. (A reference per byte would turn each byte of a
    // character into a character of its own: a byte-order mark read back as
    // three Latin-1 letters.) Control bytes and bytes that are no UTF-8 have
    // become U+FFFD first, so nothing XML forbids is left.
    m_text += "<error>" + xmlEscapeToStdString(uniString::utf8(validXmlText(what))) + "</error>\n";
}

void apiReply::send(httpServer_RequestEntry& request)
{
    m_text += "</response>\n";
    // Echoed request texts (seq, names, values) and stored texts may hold
    // any bytes; the reply is declared UTF-8 and must parse.
    m_text = validXmlText(m_text);
    // Replies are built without any secret, so the copy needs no redaction.
    apiDebug("[API] " + m_text);
    request.sendResponse(m_text, "text/xml");
}

void apiDebug(const std::string& text)
{
    if (gConfig.apidebug())
    {
        processLog(makeDebugMessage(text));
    }
}

std::optional<apiReply> beginOperation(const char* name, apiEntryLine entry, const apiParameters& parameters,
                                       httpServer_RequestEntry& request)
{
    const std::string line = std::string("[API] API_") + name + " called";
    if (entry == apiEntryLine::info)
    {
        processLog(makeInfoMessage(line));
    }
    else
    {
        apiDebug(line);
    }
    const uniString::utf8 seq = getParam(parameters, "seq");
    if (!seq.empty())
    {
        return apiReply(seq);
    }
    sendBadSyntax(request, "Missing seq parameter");
    apiDebug("[API] Missing seq parameter");
    return std::nullopt;
}

void sendBadSyntax(httpServer_RequestEntry& request, const std::string& errorText)
{
    request.sendResponse(validXmlText(xmlDeclaration() + "<response badsyntax=\"1\"><error>" + errorText +
                                      "</error></response>"),
                         "text/xml");
}

void sendUnsupportedMediaType(httpServer_RequestEntry& request, const std::string& detail)
{
    sendHtmlError(request, "415 Unsupported Media Type", "Bad Content Type", detail);
}

void sendBadRequest(httpServer_RequestEntry& request, const std::string& detail)
{
    sendHtmlError(request, "400 Bad Request", "Bad Request", detail);
}
