#include "fixresult.h"
