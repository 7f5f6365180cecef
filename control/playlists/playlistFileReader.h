#pragma once
// Reads a playlist file, plain list or "[playlist]" PLS form, into entries:
// comments and empty lines skipped, "###!EOF" ends the list, "#!" lines kept
// whole as command entries (or skipped, for a list from the API), file lines
// made absolute against the playlist's folder and expanded as wildcard
// patterns. Lines may be of any length; a read error ends the list.
// Threading: one reader per read; it logs through the process logger.

#include "control/playlists/playlistEntry.h"
#include "runtime/text/uniString.h"

#include <cstdio>
#include <deque>
#include <string>

// Whether "#!" lines become command entries. They do in the playlist files
// the operator names in the config (and the priority folder's lists); a
// playlist registered through the API holds bytes that came from the network
// (a DJ's recording, say), so its "#!" lines are logged and skipped. An
// audio file and any file in the DJ recordings folder skip them too, however
// they were named (commandFreeFile).
enum class commandLines
{
    keep,
    skip,
};

class playlistFileReader
{
public:
    // path names the file in log lines; root (the playlist's folder with its
    // trailing "/", or empty) is put before relative entries.
    playlistFileReader(const uniString::utf8& path, const uniString::utf8& root,
                       commandLines commands = commandLines::keep);

    std::deque<playlistEntry> read(std::FILE* file);

    // True for a file extension that a playlist may name, compared in lower case.
    static bool acceptedExtension(const uniString::utf8& path);

private:
    // False when the line ends the list.
    bool takeLine(std::string line, std::deque<playlistEntry>& entries);
    // Leaves text as the entry's path; false when the PLS line is not an entry.
    bool takePlsLine(std::string& text);
    void takeFileEntry(std::string text, std::deque<playlistEntry>& entries) const;

    uniString::utf8 m_path;
    uniString::utf8 m_root;
    commandLines m_commands;
    // Why this file's "#!" lines are skipped; empty when they run.
    std::string m_commandFreeReason;
    std::size_t m_skippedCommands = 0;
    bool m_pls = false;
    long long m_expectedIndex = 1;
    bool m_firstLine = true;
};

// The folder part of a path, up to and including its last "/"; empty when
// it has none.
uniString::utf8 playlistRoot(const uniString::utf8& path);
