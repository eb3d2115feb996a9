#include "filesource.h"

namespace SWFParse {

CFileSource::CFileSource()
    : CDeviceSource(m_file, false)
{
}

CFileSource::~CFileSource()
{
    Finish();
}

} // namespace SWFParse
