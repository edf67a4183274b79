#include "platform/widgets/win32/DialogPlacement.h"

namespace kimset::widgets::win32 {

namespace {
thread_local DialogPlacement* t_pending = nullptr;
}

DialogPlacement::DialogPlacement(Where where) : m_where(std::move(where)), m_outer(t_pending) {
    t_pending = this;
    m_hook = SetWindowsHookExW(WH_CBT, hook, nullptr, GetCurrentThreadId());
}

DialogPlacement::~DialogPlacement() {
    if (m_hook) UnhookWindowsHookEx(m_hook);
    t_pending = m_outer;
}

LRESULT CALLBACK DialogPlacement::hook(int code, WPARAM wParam, LPARAM lParam) {
    DialogPlacement* self = t_pending;
    if (code == HCBT_ACTIVATE && self && self->m_where) {
        auto* window = reinterpret_cast<HWND>(wParam);
        RECT frame;
        GetWindowRect(window, &frame);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
        const POINT at =
            self->m_where({frame.right - frame.left, frame.bottom - frame.top}, monitor.rcWork);
        SetWindowPos(window, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        // Only the first window: a box the dialog opens itself stays where it is.
        self->m_where = nullptr;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace kimset::widgets::win32
