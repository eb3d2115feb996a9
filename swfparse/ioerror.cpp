#include "swfparse/ioerror.h"

namespace SWFParse {

void CIOError::ThrowReadError()
{
    throw CIOError("read error");
}

void CIOError::ThrowWriteError()
{
    throw CIOError("write error");
}

} // namespace SWFParse
