#pragma once
// The two XML forms a framed endpoint sends for one metadata record: 0x3901
// (the current song alone) and 0x3902 (with the playlist's look-ahead),
// from whichever form the source delivered, a plain title, or a playlist
// file's tags or file name.
// Threading: reentrant (reads options through the configuration's lock).

#include "sources/interfaces/metadataRecord.h"

#include <optional>

class logFloodGuard;

// Empty when the record's XML cannot be converted (the failure is logged,
// through `lines` when given: a DJ or an upstream sent the XML); the
// broadcaster then sends that form as an empty text, which queues no frame.
std::optional<uniString::utf8> build3901Metadata(const metadataRecord& record, logFloodGuard* lines = nullptr);
std::optional<uniString::utf8> build3902Metadata(const metadataRecord& record, logFloodGuard* lines = nullptr);
