#include "admin/server/adminInterface.h"
#include "control/service/runService.h"

#include "runtime/service/serviceMain.h"

int main(int argc, char** argv)
{
    installAdminInterface();
    return serviceMain(argumentList(argv + 1, argv + argc), runService);
}
