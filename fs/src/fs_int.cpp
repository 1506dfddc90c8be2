#include "fs_int.h"

namespace {

template <typename Enum>
bool_t xdrEnumeration(XDR *xdrs, Enum *value)
{
    enum_t item = *value;
    if (!xdr_enum(xdrs, &item))
        return FALSE;
    // Both enumerations have int as their fixed underlying type, so every decoded value is one.
    *value = static_cast<Enum>(item);
    return TRUE;
}

}  // namespace

bool_t xdr_Request_code(XDR *xdrs, Request_code *code)
{
    return xdrEnumeration(xdrs, code);
}

bool_t xdr_Status_code(XDR *xdrs, Status_code *code)
{
    return xdrEnumeration(xdrs, code);
}
