/*
 * Turns the text of a playlist file, plain or PLS, into playlist entries. read settles first
 * whether the file may hold commands, then passes each line from lineSource to takeLine, which
 * drops comments, unwraps PLS lines and stores either a command or the files a name expands to.
 * The first-line mark, the PLS mode and the expected index live in the object and read does not
 * reset them, so a reader serves one file.
 */
#include "control/playlists/playlistFileReader.h"

#include "config/access/config.h"
#include "control/playlists/commandFreeFile.h"
#include "control/playlists/remoteApp.h"
#include "runtime/files/fileUtil.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/stringUtil.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>
#include <sys/types.h>

namespace
{

void debug(const std::string& text)
{
    if (gConfig.playlistdebug())
    {
        processLog(makeDebugMessage("[PLAYLISTMGR] " + text));
    }
}

// getline allocates its buffer with malloc, so it has to be released with free and not with
// delete.
struct freeDeleter
{
    void operator()(char* p) const noexcept { std::free(p); }
};

// One line per call, of any length, without its trailing CR and LF bytes and
// cut at a NUL byte. False at the end of the file and on a read error.
class lineSource
{
public:
    explicit lineSource(std::FILE* file) : m_file(file) {}

    bool next(std::string& line)
    {
        // getline may move or replace the buffer, so the pointer is given up for the call and
        // whatever address comes back is taken over, also when the call fails.
        char* raw = m_buffer.release();
        const ssize_t got = ::getline(&raw, &m_capacity, m_file);
        m_buffer.reset(raw);
        if (got < 0)
        {
            return false;
        }
        line.assign(m_buffer.get(), static_cast<std::size_t>(got));
        const std::size_t nul = line.find('\0');
        // Tells a line cut down to nothing by a leading NUL from a line that was simply empty.
        m_nulFirst = nul == 0;
        if (nul != std::string::npos)
        {
            line.resize(nul);
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        {
            line.pop_back();
        }
        return true;
    }

    // The last line began with a NUL byte.
    bool startedWithNul() const { return m_nulFirst; }
    // next answers false both at the end of the file and on an error; this tells the two apart.
    bool failed() const { return std::ferror(m_file) != 0; }

private:
    std::FILE* m_file;
    std::unique_ptr<char, freeDeleter> m_buffer;
    std::size_t m_capacity = 0;
    bool m_nulFirst = false;
};

// What the log says after the Part's "is not supported.": why.
std::string unsupportedReason(const uniString::utf8& entry)
{
    // Called once acceptedExtension has refused the entry, so a dot is present after the last
    // slash.
    const std::string ext = toLower(entry.substr(entry.rfind('.') + 1).toStdString());
    const std::string plays = "a playlist plays .mp3, .mpeg, .flac, .ogg and .wav files";
    return ext == "aac" || ext == "aacp" ? "AAC is decoded only from live streams (DJs and relays); " + plays
                                         : "Its extension names no decoder: " + plays;
}

// Why a pattern matched nothing: a plain path names a file that is not
// there (or cannot be reached), a wildcard matched no file.
std::string noMatchReason(const std::string& entry)
{
    if (entry.find_first_of("*?[") != std::string::npos)
    {
        return "no file matches the pattern";
    }
    struct stat st
    {
    };
    // Success means that the file is there although the expansion returned nothing for it.
    if (::stat(entry.c_str(), &st) == 0)
    {
        return "the file cannot be listed";
    }
    // Saved at once, since later library calls may overwrite errno.
    const int error = errno;
    return error == ENOENT || error == ENOTDIR
               ? "the file does not exist"
               : "the file cannot be reached (" + std::generic_category().message(error) + ")";
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The number as atoi reads it, held to the range of int instead of overflowing.
long long plsIndex(const std::string& digits)
{
    // strtoll stops at the limits of long long and the next line narrows that to int:
    // "99999999999" gives 2147483647, and text without digits gives 0.
    const long long n = std::strtoll(digits.c_str(), nullptr, 10);
    return n < INT_MIN ? INT_MIN : (n > INT_MAX ? INT_MAX : n);
}

} // namespace

uniString::utf8 playlistRoot(const uniString::utf8& path)
{
    const auto slash = path.rfind('/');
    // The slash is kept so that a relative name can be appended directly: "/music/list.m3u" gives
    // "/music/", and a bare file name gives an empty root.
    return slash == uniString::utf8::npos ? uniString::utf8() : path.substr(0, slash + 1);
}

playlistFileReader::playlistFileReader(const uniString::utf8& path, const uniString::utf8& root,
                                       commandLines commands)
    : m_path(path), m_root(root), m_commands(commands)
{
}

bool playlistFileReader::acceptedExtension(const uniString::utf8& path)
{
    // The extension belongs to the last path component: a dot in a folder
    // name is not one.
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == uniString::utf8::npos || (slash != uniString::utf8::npos && dot < slash))
    {
        return true;
    }
    const std::string ext = toLower(path.substr(dot + 1).toStdString());
    return ext == "mp3" || ext == "mpeg" || ext == "wav" || ext == "flac" || ext == "ogg" || ext == "*";
}

std::deque<playlistEntry> playlistFileReader::read(std::FILE* file)
{
    std::deque<playlistEntry> entries;
    m_skippedCommands = 0;
    // Decided here, where every read of every route passes: a list the API
    // registered, a DJ's recording and whatever lies among the recordings
    // never give a line to the shell, whoever named the file.
    m_commandFreeReason = m_commands == commandLines::skip
                              ? "a playlist registered through the API never runs a command"
                              : commandFreeReason(m_path, file);
    lineSource lines(file);
    std::string line;
    bool ended = false;
    while (!ended && lines.next(line))
    {
        if (lines.startedWithNul())
        {
            continue;
        }
        ended = !takeLine(std::move(line), entries);
    }
    // After an end marker the stream's state no longer matters. On a read error the entries
    // gathered so far are still returned.
    if (!ended && lines.failed())
    {
        processLog(makeWarningMessage("[PLAYLISTMGR] Error reading playlist file " + m_path +
                                      ", the list ends here"));
    }
    if (m_skippedCommands != 0)
    {
        processLog(makeWarningMessage("[PLAYLISTMGR] Skipped " + tos(m_skippedCommands) +
                                      " \"#!\" line(s) of playlist file " + m_path + ": " +
                                      m_commandFreeReason));
    }
    return entries;
}

bool playlistFileReader::takeLine(std::string text, std::deque<playlistEntry>& entries)
{
    // A UTF-8 byte order mark would otherwise become part of the first name, or keep "[playlist]"
    // from being recognised.
    if (m_firstLine && startsWith(text, "\xEF\xBB\xBF"))
    {
        text.erase(0, 3);
    }
    m_firstLine = false;

    if (text.empty())
    {
        return true;
    }
    // Must come before the comment test, which would drop the marker because it starts with "#"
    // and has no "!" in second place.
    if (text == "###!EOF")
    {
        return false;
    }
    if (text[0] == '#' && (text.size() == 1 || text[1] != '!'))
    {
        return true;
    }
    if (text == "[playlist]")
    {
        m_pls = true;
        debug("List is in PLS format");
        return true;
    }
    // takePlsLine cuts text down to the value, so the command test below sees what follows the
    // "=". In PLS mode a line without a File key is dropped, even a bare "#!" line.
    if (m_pls && !takePlsLine(text))
    {
        return true;
    }
    if (isRemoteAppLine(text))
    {
        if (!m_commandFreeReason.empty())
        {
            // Only counted here; read reports the total in one warning with the reason.
            ++m_skippedCommands;
            return true;
        }
        debug("Remote application entry");
        debug(text);
        entries.emplace_back(uniString::utf8(text));
        return true;
    }
    takeFileEntry(std::move(text), entries);
    return true;
}

bool playlistFileReader::takePlsLine(std::string& text)
{
    const auto equals = text.find('=');
    const auto file = text.find("File");
    // "Title1=File" is refused because its "=" comes before "File". Past this test the "=" lies at
    // least four characters after the start of "File", so the length computed below cannot wrap
    // around.
    if (equals == std::string::npos || file == std::string::npos || equals < file)
    {
        return false;
    }
    const long long n = plsIndex(text.substr(file + 4, equals - file - 4));
    if (n != m_expectedIndex)
    {
        processLog(
            makeWarningMessage("[PLAYLISTMGR] Inconsistency parsing playlist file. Expected file index " +
                               tos(m_expectedIndex) + " but found " + tos(n)));
    }
    // Follows the number found, so a gap is reported once: after File1, File3 draws a warning and
    // File4 is then expected. The entry itself is kept.
    m_expectedIndex = n + 1;
    text.erase(0, equals + 1);
    debug("Playlist file extracted path is " + text);
    // A key without a value, such as "File2=", still advances the index but yields no entry.
    return !text.empty();
}

void playlistFileReader::takeFileEntry(std::string text, std::deque<playlistEntry>& entries) const
{
    uniString::utf8 entry(text);
    fileUtil::backslashToSlash(entry);
    if (!acceptedExtension(entry))
    {
        processLog(makeErrorMessage("[PLAYLISTMGR] Playlist entry [" + entry + "] is not supported. " +
                                    unsupportedReason(entry)));
        return;
    }
    // entry is not empty here, since takeLine drops empty lines and takePlsLine refuses empty
    // values.
    if (entry[0] != '/')
    {
        entry = m_root + entry;
        debug("Relative path expanded to " + entry.toStdString());
    }
    // One line can yield many entries, added in the order the expansion returns them.
    const std::vector<std::string> matches = fileUtil::expandWildcard(entry.toStdString());
    if (matches.empty())
    {
        processLog(makeWarningMessage("[PLAYLISTMGR] The playlist entry " + entry +
                                      " generated no entries: " + noMatchReason(entry.toStdString())));
        return;
    }
    for (const std::string& match : matches)
    {
        debug("New entry " + match);
        entries.emplace_back(uniString::utf8(match));
    }
}
