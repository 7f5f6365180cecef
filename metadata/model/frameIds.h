#pragma once
// The frame ids under which the system keeps its metadata, whatever the
// tag format the values came from.
// Threading: each text is a guarded function-local static.

#include <string>

namespace ID3V2
{

const std::string& TIT2(); // title
const std::string& TPE1(); // artist
const std::string& TALB(); // album
const std::string& TYER(); // year
const std::string& TCON(); // genre
const std::string& COMM(); // comment
const std::string& TSRC(); // ISRC code
const std::string& TOWN(); // licence / owner
const std::string& TCOP(); // rights statement
const std::string& TPE4(); // version (remixed by)
const std::string& TXXX(); // user text (description, value)
const std::string& APIC(); // picture
const std::string& POPM(); // rating
const std::string& TSSE(); // encoder settings
const std::string& USLT(); // lyrics
const std::string& TBPM(); // beats per minute
const std::string& TPE3(); // conductor
const std::string& TPE2(); // band / album artist
const std::string& TPOS(); // disc number
const std::string& TRCK(); // track number
const std::string& TPUB(); // publisher
const std::string& TCOM(); // composer

} // namespace ID3V2
