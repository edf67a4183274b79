#pragma once
#include <commctrl.h>

#include "widgets/win32/Control.h"

namespace kimset::widgets {

// The plain controls of the window are the system's own.

// A caption on the window's background.
class TLabel : public Control {
  public:
    explicit TLabel(HWND parent) {
        create(WC_STATICW, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, parent);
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

}  // namespace kimset::widgets
