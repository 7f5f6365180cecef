/*
 * Puts a track gain into a FLAC file by loading its metadata blocks as a chain, changing or adding
 * a comment block, and writing the chain back through stdio callbacks. The chain and the file's
 * stream stay in use from the read to the write, because libFLAC fetches the unchanged parts from
 * the same file. Ownership of new blocks and entries passes to libFLAC at the moment a call
 * succeeds, and until then local owners free them on a throw.
 */
#include "metadata/vorbis/flacReplayGain.h"

#include "metadata/vorbis/flacHandles.h"
#include "metadata/rewrite/copyFile.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace
{

const std::string addName = "FLAC_addReplayGain";
const std::string writeName = "FLACwritechain";
const char* const gainKey = "REPLAYGAIN_TRACK_GAIN";

std::size_t readFile(void* buffer, std::size_t size, std::size_t count, FLAC__IOHandle handle) noexcept
{
    return std::fread(buffer, size, count, static_cast<std::FILE*>(handle));
}

std::size_t writeFile(const void* buffer, std::size_t size, std::size_t count, FLAC__IOHandle handle) noexcept
{
    return std::fwrite(buffer, size, count, static_cast<std::FILE*>(handle));
}

int seekFile(FLAC__IOHandle handle, FLAC__int64 offset, int origin) noexcept
{
    return ::fseeko(static_cast<std::FILE*>(handle), static_cast<off_t>(offset), origin);
}

FLAC__int64 tellFile(FLAC__IOHandle handle) noexcept
{
    return ::ftello(static_cast<std::FILE*>(handle));
}

int atEndOfFile(FLAC__IOHandle handle) noexcept
{
    return std::feof(static_cast<std::FILE*>(handle));
}

// The program closes its files itself.
constexpr FLAC__IOCallbacks fileCallbacks{readFile, writeFile, seekFile, tellFile, atEndOfFile, nullptr};

// Reading the status also resets it to OK in libFLAC, so it can be asked for once per failure.
std::string statusText(FLAC__Metadata_Chain* chain)
{
    return FLAC__Metadata_ChainStatusString[FLAC__metadata_chain_status(chain)];
}

// libFLAC's owners only report allocation failures; this gives them the
// writer's own text.
template <typename Handle, typename... Arguments>
Handle create(const std::string& failure, Arguments... arguments)
{
    try
    {
        return Handle(arguments...);
    }
    catch (const std::bad_alloc&)
    {
        throw std::runtime_error(failure);
    }
}

// The bytes of an entry until a comment block takes them over.
class commentEntry
{
public:
    // Throws failure when libFLAC refuses the name or the value (not UTF-8).
    commentEntry(const char* name, const std::string& value, const std::string& failure)
    {
        if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&m_entry, name, value.c_str()))
            throw std::runtime_error(failure);
    }
    // A copy would free the same entry bytes twice.
    commentEntry(const commentEntry&) = delete;
    commentEntry& operator=(const commentEntry&) = delete;
    // libFLAC allocates the entry with malloc, hence free; after release() the pointer is null and
    // freeing it does nothing.
    ~commentEntry() { std::free(m_entry.entry); }

    const FLAC__StreamMetadata_VorbisComment_Entry& get() const { return m_entry; }
    void release() { m_entry.entry = nullptr; }

private:
    FLAC__StreamMetadata_VorbisComment_Entry m_entry{0, nullptr};
};

void appendGain(FLAC__StreamMetadata* block, const std::string& value, const std::string& failure)
{
    // A stale gain left in front of the new one would be the one a reader
    // finds first.
    if (FLAC__metadata_object_vorbiscomment_remove_entries_matching(block, gainKey) < 0)
        throw std::runtime_error(failure);
    commentEntry entry(gainKey, value, failure);
    // The false asks libFLAC not to copy: on success the block owns the entry's bytes and entry
    // has to let go of them, on failure entry still frees them.
    if (!FLAC__metadata_object_vorbiscomment_append_comment(block, entry.get(), false))
        throw std::runtime_error(failure);
    entry.release();
}

void addCommentBlock(FLAC__Metadata_Iterator* last, const std::string& value)
{
    flacStreamMetadata block = create<flacStreamMetadata>(addName + " Could not create new metadata block",
                                                          FLAC__METADATA_TYPE_VORBIS_COMMENT);
    commentEntry vendor("vendor", "mirolane", addName + " Could not create vendor string entry");
    if (!FLAC__metadata_object_vorbiscomment_set_vendor_string(block.get(), vendor.get(), false))
        throw std::runtime_error(addName + " Could not create vendor string entry");
    vendor.release();
    appendGain(block.get(), value, addName + " Could not create replay gain entry");
    // Until the insert succeeds the block belongs to this function, so a throw deletes it together
    // with the entries it has taken; afterwards the chain deletes it.
    if (!FLAC__metadata_iterator_insert_block_after(last, block.get()))
        throw std::runtime_error(addName + " Could not insert new block");
    block.release();
}

void writeThroughTemporaryFile(tagFile& file, std::FILE* stream, FLAC__Metadata_Chain* chain)
{
    tagTempFile temporary(writeName, file);
    // libFLAC writes the complete changed file into the scratch file and only reads from stream,
    // so a failure here leaves the tagged file as it was. The file itself is overwritten only by
    // the copyFile that follows.
    if (!FLAC__metadata_chain_write_with_callbacks_and_tempfile(chain, true, stream, fileCallbacks,
                                                                temporary.stream(), fileCallbacks))
        throw std::runtime_error(writeName +
                                 " write with temp file failed inFile=" + file.name().toStdString() +
                                 " tmpFile=" + temporary.path().toStdString() + " " + statusText(chain));
    copyFile(temporary, file);
}

} // namespace

void FLACwritechain(tagFile& file, std::FILE* stream, FLAC__Metadata_Chain* chain)
{
    // The check and both write calls have to pass the same padding choice, since libFLAC refuses a
    // write call that does not fit its own answer. With a final padding block of 100 bytes, a
    // comment that grows by 40 leaves 60 and is written in place; one that grows by 200 needs the
    // scratch file.
    if (FLAC__metadata_chain_check_if_tempfile_needed(chain, true))
    {
        writeThroughTemporaryFile(file, stream, chain);
        return;
    }
    // fwrite may leave bytes in the stream's buffer, so the write counts as done only when the
    // flush has succeeded too.
    if (!FLAC__metadata_chain_write_with_callbacks(chain, true, stream, fileCallbacks) || !file.flush())
        throw std::runtime_error(writeName + " write failed for file " + file.name().toStdString() + " " +
                                 statusText(chain));
}

void FLAC_addReplayGain(tagFile& file, const std::string& value)
{
    const std::string path = file.name().toStdString();
    std::FILE* stream = file.stream(addName);
    flacMetadataChain chain =
        create<flacMetadataChain>(addName + " FLAC chain allocation failure for file " + path);
    if (!FLAC__metadata_chain_read_with_callbacks(chain.get(), stream, fileCallbacks))
        throw std::runtime_error(addName + " read failed for file " + path + " " + statusText(chain.get()));
    flacMetadataIterator iterator =
        create<flacMetadataIterator>(addName + " FLAC iterator allocation failure for file " + path);
    FLAC__metadata_iterator_init(iterator.get(), chain.get());
    FLAC__StreamMetadata* comments = nullptr;
    // The first block is tested before any step forward. When no comment block exists, the failing
    // next leaves the iterator on the last block, which is where addCommentBlock inserts; testing
    // comments first keeps the walk from going past a block it has found.
    do
    {
        if (FLAC__metadata_iterator_get_block_type(iterator.get()) == FLAC__METADATA_TYPE_VORBIS_COMMENT)
            comments = FLAC__metadata_iterator_get_block(iterator.get());
    } while (comments == nullptr && FLAC__metadata_iterator_next(iterator.get()));

    // comments points at the chain's own block, so editing it changes the chain and no insert is
    // needed.
    if (comments != nullptr)
        appendGain(comments, value, addName + " Could not create replay gain entry for file " + path);
    else
        addCommentBlock(iterator.get(), value);
    FLACwritechain(file, stream, chain.get());
}
