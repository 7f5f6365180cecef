/*
 * Builds the title from whatever tags the entry holds at the moment; it loads nothing itself, so a
 * caller who wants tag titles has to load the entry first.
 */
#include "control/playlists/playlistDisplayTitle.h"

#include "broadcast/calyxtone/displayMetadataPattern.h"
#include "config/access/config.h"

uniString::utf8 playlistDisplayTitle(const playlistEntry& entry)
{
    const metadata& tags = entry.getMetadata();
    if (tags.titleMissing() || !gConfig.usemetadata())
    {
        return metadata::fromFilename(entry.path(), gConfig.metadatapattern());
    }
    return expandDisplayMetadataPattern(tags.valueText("TPE1"), tags.valueText("TALB"),
                                        tags.valueText("TIT2"), uniString::utf8(), uniString::utf8());
}
