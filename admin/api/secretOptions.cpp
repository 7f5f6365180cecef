/*
 * Compares a name with a fixed list of whole option names; a name carrying an instance suffix,
 * such as password_2, does not match.
 */
#include "admin/api/secretOptions.h"

#include <array>

bool isSecretOption(const uniString::utf8& name)
{
    static const std::array<uniString::utf8, 5> secrets{"adminpassword", "djpassword", "djcipher", "password",
                                                        "kbarauth"};
    for (const uniString::utf8& secret : secrets)
    {
        if (name == secret)
        {
            return true;
        }
    }
    return false;
}
