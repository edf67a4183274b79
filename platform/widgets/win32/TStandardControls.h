#pragma once
#include <commctrl.h>

#include "platform/widgets/win32/Control.h"

namespace kimset::widgets::win32 {

// The plain controls of the window are the system's own.

// A caption on the window's background, beneath the other controls: where
// one reaches under a field, the field is drawn over it, never the other way.
class TLabel : public Control {
  public:
    explicit TLabel(HWND parent) {
        create(WC_STATICW, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | SS_LEFT | SS_NOPREFIX, 0,
               parent);
        SetWindowPos(m_handle, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
};

// A one-line text field with no input restriction.
class TEdit : public Control {
  public:
    explicit TEdit(HWND parent) {
        create(WC_EDITW, WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE,
               parent);
    }
};

}  // namespace kimset::widgets::win32
