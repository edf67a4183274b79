#include "platform/widgets/win32/Control.h"

namespace kimset::widgets::win32 {

void Control::setBounds(int left, int top, int width, int height) {
    MoveWindow(m_handle, left, top, width, height, TRUE);
}

RECT Control::bounds() const {
    RECT r{};
    GetWindowRect(m_handle, &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(m_handle), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

void Control::setFont(HFONT font) {
    SendMessageW(m_handle, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

std::wstring Control::text() const {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(m_handle)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(m_handle, text.data(), static_cast<int>(text.size()))));
    return text;
}

void Control::setText(const std::wstring& text) { SetWindowTextW(m_handle, text.c_str()); }

const wchar_t* Control::registerClass(const wchar_t* name, HBRUSH background) {
    WNDCLASSEXW cls{};
    if (GetClassInfoExW(GetModuleHandleW(nullptr), name, &cls)) return name;
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = windowProc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    cls.hbrBackground = background;
    cls.lpszClassName = name;
    RegisterClassExW(&cls);
    return name;
}

void Control::create(const wchar_t* className, DWORD style, DWORD exStyle, HWND parent,
                     const wchar_t* text) {
    m_handle = CreateWindowExW(exStyle, className, text, style, 0, 0, 0, 0, parent, nullptr,
                               GetModuleHandleW(nullptr), this);
}

LRESULT Control::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(m_handle, message, wParam, lParam);
}

LRESULT CALLBACK Control::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Control*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        self = static_cast<Control*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        if (self) self->m_handle = window;
    }
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        const LRESULT result = self->handleMessage(message, wParam, lParam);
        self->m_handle = nullptr;
        return result;
    }
    return self->handleMessage(message, wParam, lParam);
}

}  // namespace kimset::widgets::win32
