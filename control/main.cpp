#include "admin/adminInterface.h"
#include "control/runService.h"

#include "runtime/serviceMain.h"

int main(int argc, char** argv)
{
    installAdminInterface();
    return serviceMain(argumentList(argv + 1, argv + argc), runService);
}
