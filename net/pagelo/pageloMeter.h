#pragma once
// The meter thread of a Pagelo server: it gives paced bodies their credit
// and works out the bandwidth left, a few times a second.

void* pageloMeterThread(void* server);
double pageloNow();
