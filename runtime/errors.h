// Result codes: 0 success, negative ERR_* failures. The user-facing text of each is the
// language key "ERR_" followed by the low 16 bits of the code in hex.
#pragma once

enum : int {
    ERR_NONE = 0,
    ERR_BUFFERFULL = -1,
    ERR_OUTOFMEMORY = -2,
    ERR_INVALIDDATA = -3,
    ERR_INVALIDPARAM = -4,
    ERR_NOTSUPPORTED = -5,
    ERR_NEEDMOREDATA = -6,
    ERR_STREAMADDED = -7,
    ERR_FILENOTFOUND = -8,
    ERR_ENDOFFILE = -9,
    ERR_DEVICEERROR = -10,
    ERR_SYNCHRONIZED = -11,
    ERR_DATANOTFOUND = -12,
    ERR_PROTOCOLNOTSUPPORTED = -13,
    ERR_NOTDIRECTORY = -14,
    ERR_INCOMPATIBLEPLUGIN = -15,
    ERR_OPENURLFAILED = -16,
    ERR_DROPPING = -17,
    ERR_UNHANDLED = -18,
    ERR_UNAUTHORIZED = -19,
    ERR_NOTNOW = -20,
    ERR_READ = -21,
    ERR_WRITE = -22,
    ERR_NETADDRNOTFOUND = -23,
    ERR_NETNOTAVAILABLE = -24,
    ERR_TIMEOUT = -25,
};
