#pragma once
// Small text helpers around metadata: character clean-up for the framed
// metadata messages, file-name cutters and the text of an XML node.
// Threading: every function is reentrant.

#include "runtime/text/uniString.h"
#include "runtime/xml/xmlNode.h"

#include <string>

// Latin-1 to UTF-8; control bytes other than tab, line feed and carriage
// return are dropped.
uniString::utf8 latin1ToUtf8(const std::string& text);
// Text from a peer that names no character set: kept as it is when it is
// valid UTF-8, else read as Latin-1, one character per byte; control bytes
// other than tab, line feed and carriage return are dropped either way.
uniString::utf8 utf8OrLatin1(const std::string& text);
// An XML document from a peer, made one that parses as UTF-8 unless it
// declares its own encoding: a document that is not valid UTF-8 and has no
// encoding declaration is read as Latin-1.
uniString::utf8 xmlDocumentUtf8OrLatin1(const std::string& document);
// Drops control characters (tab, line feed and carriage return stay) and
// U+FFFF, then keeps only what Latin-1 holds: a character above U+00FF
// becomes the Latin-1 character of its low byte.
uniString::utf8 sanitizeMetadataText(const uniString::utf8& text);

// The text before the last "."; the whole text when it has none.
uniString::utf8 stripExtension(const uniString::utf8& name);
// The text before the last occurrence of part; the whole text when absent.
uniString::utf8 textBeforeLast(const uniString::utf8& text, const uniString::utf8& part);
// The text after the last byte that is one of characters; the whole text
// when none occurs.
uniString::utf8 textAfterLastOf(const uniString::utf8& text, const uniString::utf8& characters);

// The text of the node at the "/"-separated path, else fallback.
uniString::utf8 xmlNodeTextAt(const xmlNode* root, const std::string& path, const uniString::utf8& fallback);

// The file name without its extension and then without everything up to
// the last "/", "\\" or ":"; the extension is cut first, so a dot in a
// folder name counts when the file has none.
uniString::utf8 titleFromFileName(const uniString::utf8& fileName);
