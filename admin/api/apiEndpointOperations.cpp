/*
 * Lists, stores and deletes the endpoint records held by gConfig. Each handler gets its reply from
 * beginOperation, does its work, adds the record or records concerned as XML and sends the reply
 * itself, without framedOperation. If beginOperation yields no reply, the handler stops before it
 * reads or changes anything. The result is false on every path, so no handler here asks for a
 * restart by its return value; each sets the reply's restart marker instead.
 */
#include "admin/api/apiOperations.h"
#include "admin/api/apiReply.h"
#include "admin/api/endpointToXML.h"
#include "admin/api/endpointUpdate.h"
#include "admin/api/xmlText.h"
#include "config/access/config.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace
{

// The stored endpoint of that name, or the defaults for a new one.
endpointRecord storedOrDefault(const uniString::utf8& name)
{
    // Returns a copy, so merging request values into it leaves the stored record alone until
    // addOrUpdateEndpoint. If two records shared a name, the first would win.
    std::vector<endpointRecord> records;
    gConfig.getEndpoints(records);
    for (const endpointRecord& r : records)
    {
        if (r.name == name)
        {
            return r;
        }
    }
    return defaultEndpointRecord();
}

} // namespace

bool API_getendpoints(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource&)
{
    std::optional<apiReply> reply = beginOperation("getendpoints", apiEntryLine::debug, parameters, request);
    if (!reply)
    {
        return false;
    }
    reply->restartMarker();
    reply->append("<data>\n<endpointlist>\n");
    const uniString::utf8 name = getParam(parameters, "name");
    std::vector<endpointRecord> records;
    gConfig.getEndpoints(records);
    std::string elements;
    for (const endpointRecord& r : records)
    {
        // Without a name every endpoint is listed. A name that matches none gives an empty list,
        // not an error.
        if (name.empty() || name == r.name)
        {
            endpointToXML(r, elements);
        }
    }
    reply->append(elements + "</endpointlist>\n</data>\n");
    reply->send(request);
    return false;
}

bool API_setendpoint(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource&)
{
    std::optional<apiReply> reply = beginOperation("setendpoint", apiEntryLine::info, parameters, request);
    if (!reply)
    {
        return false;
    }
    try
    {
        // The request's values are merged over the stored record, or over the defaults for a new
        // name, and the merged whole is validated. Validation must stay ahead of
        // addOrUpdateEndpoint, so that a refused record never reaches the configuration.
        const endpointRecord record =
            mergeEndpointParameters(parameters, storedOrDefault(getParam(parameters, "name")));
        validateEndpoint(record);
        gConfig.addOrUpdateEndpoint(record);
        reply->restartMarker();
        std::string element;
        endpointToXML(record, element);
        reply->append(element);
    }
    catch (const std::exception& e)
    {
        reply->error(e.what());
        // Set here as well, because a throw from the merge or the validation skips the call above.
        reply->restartMarker();
    }
    reply->send(request);
    return false;
}

bool API_deleteendpoint(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource&)
{
    std::optional<apiReply> reply = beginOperation("deleteendpoint", apiEntryLine::info, parameters, request);
    if (!reply)
    {
        return false;
    }
    const uniString::utf8 name = getParam(parameters, "name");
    endpointRecord removed;
    // deleteEndpoint hands back the record it took out, so the reply can still show what was
    // deleted.
    if (gConfig.deleteEndpoint(name, removed))
    {
        std::string element;
        endpointToXML(removed, element);
        reply->append(element);
    }
    else
    {
        // The name comes from the request and is escaped, since a name such as a&b would otherwise
        // break the reply's XML.
        reply->append("<error>Endpoint " + xmlEscapeToStdString(name) + " not found</error>\n");
    }
    reply->restartMarker();
    reply->send(request);
    return false;
}
