// The whole w16 system interface, as a program sees it.
#pragma once
#include "w16/commdlg/commdlg.h"
#include "w16/gdi/gdi.h"
#include "w16/kernel/kernel.h"
#include "w16/user/user.h"
