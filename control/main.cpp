#include "admin/server/adminInterface.h"
#include "control/service/runService.h"

#include "runtime/service/serviceMain.h"

#include <cstdlib>

#include <malloc.h>

int main(int argc, char** argv)
{
    // Every thread would get an allocator arena of its own, up to eight per
    // core, and a restart's new threads fill more of them; what each keeps
    // after its thread ended adds up over restarts (bench_restart: +12 MB
    // after 20 restarts with the default, +2.5 MB with one arena). The
    // threads' own caches take the small allocations without the arena's
    // lock. MALLOC_ARENA_MAX still decides.
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr)
    {
        ::mallopt(M_ARENA_MAX, 1);
    }
    installAdminInterface();
    return serviceMain(argumentList(argv + 1, argv + argc), runService);
}
