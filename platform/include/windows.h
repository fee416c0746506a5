/* The stand-in platform's umbrella header, as a Windows program includes it. */
#pragma once

#include <winnt.h>
#include <winerror.h>
#include <winbase.h>
#include <winreg.h>
#include <winnls.h>
#include <wingdi.h>
#include <winuser.h>
