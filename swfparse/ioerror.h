#pragma once

#include <stdexcept>

namespace SWFParse {

// A byte source could not deliver or accept the bytes asked of it ("read error",
// "write error"). It is deliberately not a QString: the parser turns QString
// exceptions thrown by hooks into OnError calls, but a failed read or write must
// travel past every parser to whoever drives it, because only that caller knows
// whether a half-read file is still worth anything.
class CIOError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;

    [[noreturn]] static void ThrowReadError();
    [[noreturn]] static void ThrowWriteError();
};

} // namespace SWFParse
