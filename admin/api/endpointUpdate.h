#pragma once
// The endpoint record that setendpoint stores: the request's parameters
// merged over the stored endpoint of that name, checked before it is stored.
// Threading: main thread (reads the configuration).

#include "admin/api/apiForm.h"
#include "config/records/endpointRecord.h"

// A record of the options' defaults, the start of an endpoint not yet stored.
endpointRecord defaultEndpointRecord();

// base with each field replaced whose parameter the request holds (name,
// encoder, bitrate, samplerate, channels, quality, mode, protocol, ip, port,
// password, streamid, userid, auth, radiometadata, newmetadata). A number
// field must be what its option takes in the config file (a whole number in
// the option's range, 1 or 0 for the two flags, a port from 1 to 65535);
// throws std::runtime_error "The value for endpoint field " + field +
// " is refused: " + why otherwise, and for a text with a line break.
endpointRecord mergeEndpointParameters(const apiParameters& parameters, const endpointRecord& base);

// Throws std::runtime_error for the first field that cannot work: no name,
// an unknown encoder, a protocol other than 1 to 3, a bitrate, sample rate
// or channel count that is not positive, a port outside 1 to 65535.
void validateEndpoint(const endpointRecord& record);
