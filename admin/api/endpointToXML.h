#pragma once
// One endpoint record as the element the endpoint operations reply with.
// The password and the Kessabar auth are secrets and never written.
// Threading: reentrant.

#include "config/records/endpointRecord.h"

#include <string>

void endpointToXML(const endpointRecord& record, std::string& reply);
