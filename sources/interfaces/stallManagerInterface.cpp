/*
 * Defines the single process-wide holder for the stall manager interface.
 */
#include "sources/interfaces/stallManagerInterface.h"

processWide<stallManagerInterface> theStallManager("broadcast stall manager");
