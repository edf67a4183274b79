#pragma once
#include <memory>

#include "platform/widgets/common/Looks.h"
#include "platform/widgets/win32/BrowseButton.h"
#include "platform/widgets/win32/Control.h"

namespace kimset::widgets::win32 {

// A one-line field for a folder with a browse button at its right end, in a
// border of the stored colour. The button and F4 open the folder chooser;
// choosing fills the field, cancelling keeps it. The text is Unicode end to end.
class TAdvDirectoryEdit : public Control {
  public:
    static constexpr int kButtonWidth = looks::kBrowseButtonWidth;

    explicit TAdvDirectoryEdit(HWND parent);

    void setBounds(int left, int top, int width, int height) override;
    void setFont(HFONT font) override;
    std::wstring text() const override;
    void setText(const std::wstring& text) override;
    void setScale(double scale);
    // The field that takes the typing (and the focus).
    HWND editHandle() const { return m_edit; }
    BrowseButton& browseButton() { return *m_button; }
    // Opens the folder chooser below the field.
    void browse();

  protected:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    static LRESULT CALLBACK editProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR id, DWORD_PTR self);
    void arrange();

    HWND m_edit = nullptr;
    std::unique_ptr<BrowseButton> m_button;
    HFONT m_font = nullptr;
    double m_scale = 1.0;
};

}  // namespace kimset::widgets::win32
