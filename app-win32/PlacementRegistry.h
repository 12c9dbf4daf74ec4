// The window's placement values in the current user's registry, under
// HKEY_CURRENT_USER\Software\qrn\VSM_BootLoader\Forms\MainForm, as decimal texts (REG_SZ).
#pragma once

#include <memory>

#include "wizard/Placement.h"

namespace tandrel::win32face {

// The subkey opened with creation allowed; null when it cannot be opened (nothing is then restored
// or saved).
std::unique_ptr<wizard::IPlacementStore> OpenPlacementKey();

} // namespace tandrel::win32face
