#pragma once
#include <windows.h>

#include "platform/widgets/common/WindowPlacement.h"

namespace kimset::widgets::win32 {

// A rectangle of the system as the shared placement rules take it.
inline placement::Rect edges(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

}  // namespace kimset::widgets::win32
