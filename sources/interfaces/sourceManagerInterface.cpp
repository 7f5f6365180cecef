/*
 * Defines the manager pointer and answers the current source; while quitting, the manager need not
 * be set.
 */
#include "sources/interfaces/sourceManagerInterface.h"

#include "runtime/sync/quitFlag.h"

processWide<sourceManagerInterface> theSourceManager("source-and-endpoint manager");

sourceDescriptor currentSource()
{
    if (quitRequested())
    {
        return sourceDescriptor_none();
    }
    return theSourceManager.require().currentSource();
}
