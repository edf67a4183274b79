#pragma once
#include <windows.h>

#include <functional>

namespace kimset::widgets::win32 {

// Places the next top-level window that this thread activates (the folder
// chooser) where `where` says, given its size and the work area of its
// screen: the system's folder chooser takes no position of its own.
class DialogPlacement {
  public:
    using Where = std::function<POINT(SIZE size, const RECT& workArea)>;

    explicit DialogPlacement(Where where);
    ~DialogPlacement();
    DialogPlacement(const DialogPlacement&) = delete;
    DialogPlacement& operator=(const DialogPlacement&) = delete;

  private:
    static LRESULT CALLBACK hook(int code, WPARAM wParam, LPARAM lParam);

    Where m_where;
    HHOOK m_hook = nullptr;
    DialogPlacement* m_outer = nullptr;
};

}  // namespace kimset::widgets::win32
