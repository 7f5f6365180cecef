/*
 * Defines the process-wide holder through which the stall manager is reached.
 */
#include "sources/stallManagerInterface.h"

processWide<stallManagerInterface> theStallManager("broadcast stall manager");
